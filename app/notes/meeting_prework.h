#pragma once

#include "app/core/job_token.h"
#include "app/database/meeting_repository.h"
#include "app/notes/action_items.h"
#include "app/notes/brief_writer.h"
#include "app/notes/map_reduce.h"
#include "app/notes/reply_memo.h"
#include "app/notes/transcript_corrector.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

namespace orv {

// The after-meeting work that a running meeting already fixes: the
// correction's whole batches of lines, then, as the lines of a chunk become
// final, its notes and its action items, and the merges of finished groups
// of chunk notes, are asked at background priority and kept
// with the meeting (in memory, under a checksum of each request). After the
// stop the wrap-up asks the same requests and takes these answers; a chunk
// whose lines were edited or recognised again is a new request and is made
// again. So only the last batch, the open chunk, the last merges, the brief
// and the keywords are left for after the meeting. A pass that finds nothing
// new to ask makes the merge of a group that is most likely closed, then
// decodes the prompts of those left (but the brief's) into the model's cache
// as they stand, so after the stop each decodes only what came since.
class MeetingPrework {
public:
    // New lines that start the next pass over the meeting.
    static constexpr int kLinesPerPass = 12;

    struct Deps {
        MapReduce* mapReduce = nullptr;
        ActionItems* actionItems = nullptr;
        // None: the lines are taken as they are stored.
        TranscriptCorrector* corrector = nullptr;
        MeetingRepository* meetings = nullptr;
        // Both set: the open prompts are warmed after each pass.
        NotesLlm* llm = nullptr;
        KeywordExtractor* keywords = nullptr;
        std::function<bool()> isModelUsable;
        std::function<QCoro::Task<bool>()> aiCorrection;       // "aiCorrection", read afresh
        std::function<QCoro::Task<QString>()> outputLanguage;  // "summaryLanguage", read afresh
        std::function<QCoro::Task<QString>()> noteStyle;       // "noteStyle", read afresh; none: standard
        std::function<void(const QString&)> log;
    };

    explicit MeetingPrework(Deps deps);
    ~MeetingPrework();

    // A line of a recording meeting was stored.
    void onTranscriptChanged(const QString& meetingId);
    // The meeting stopped: its pass in flight ends (the wrap-up asks the
    // same call itself); what was made stays for the wrap-up.
    void stop(const QString& meetingId);
    // One pass over the meeting's lines as they are now; its warm-ups stop
    // once `nextPassDue` says the lines of another pass have come in.
    QCoro::Task<void> catchUp(QString meetingId, std::function<bool()> nextPassDue = {});

    // The meeting's answers, created empty when there are none.
    std::shared_ptr<ReplyMemo> memoFor(const QString& meetingId);
    // The wrap-up has used them.
    void release(const QString& meetingId);
    // The model went away (another one may come): answers made by it are
    // not taken any more.
    void forgetAll();
    void dispose();

    bool isRunning() const { return running_; }
    // The last pass had new answers to ask: the model is behind the meeting.
    bool isBehind() const { return behind_; }

private:
    struct Meeting {
        std::shared_ptr<ReplyMemo> memo = std::make_shared<ReplyMemo>();
        int newLines = 0;
        bool wanted = false;
    };
    void startPass(const QString& meetingId);
    QCoro::Task<void> passes(QString meetingId);
    QCoro::Task<void> pass(QString meetingId, std::shared_ptr<JobToken> token, std::function<bool()> nextPassDue);
    // Prefills what the wrap-up will ask first after the stop, the most
    // needed first, until the next pass is due: its new lines would leave
    // them out of date, and the model is wanted for that pass's calls.
    QCoro::Task<void> warmOpenPrompts(QString meetingId, Segments segments, bool aiCorrection,
                                      std::shared_ptr<JobToken> token, std::function<bool()> nextPassDue);
    void log(const QString& line) const;

    Deps d_;
    QHash<QString, Meeting> meetings_;
    bool running_ = false;
    bool behind_ = false;
    QString runningId_;
    std::shared_ptr<JobToken> token_;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
