#pragma once

#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/notes/brief_writer.h"

#include <functional>
#include <memory>
#include <optional>

namespace orv {

// Keeps a recording meeting's brief up to date: at most every 90 s, once
// 250 estimated tokens of new speech came in, folded in passes of at most
// 1200 tokens, stored with the status "live".
class LiveBrief {
public:
    static constexpr int64_t kMinNewTokens = 250;
    static constexpr int64_t kMaxBatchTokens = 1200;
    static constexpr int kMaxPasses = 3;
    static constexpr qint64 kMinIntervalMs = 90000;
    // The longest a meeting's first brief gives way to the notes' work
    // before it runs anyway, so that a slow model still shows one.
    static constexpr qint64 kMaxGiveWayMs = 300000;
    // Until when a brief the notes' work asks to give way waits: the first of
    // a meeting (followed since `followedSince`) kMaxGiveWayMs at most; none,
    // every later one, for as long as the work asks. On a model too slow for
    // both a brief run while the work is behind takes its time from the notes
    // and folds only the oldest waiting lines, so the brief stays behind anyway.
    static std::optional<qint64> givesWayUntil(std::optional<qint64> lastRunAt, qint64 followedSince)
    {
        if (lastRunAt)
            return std::nullopt;
        return followedSince + kMaxGiveWayMs;
    }
    static bool keepsGivingWay(std::optional<qint64> lastRunAt, qint64 followedSince, qint64 nowMs)
    {
        const std::optional<qint64> until = givesWayUntil(lastRunAt, followedSince);
        return !until || nowMs < *until;
    }

    struct Deps {
        BriefWriter* briefWriter = nullptr;
        SummaryRepository* summaries = nullptr;
        MeetingRepository* meetings = nullptr;
        std::function<QCoro::Task<bool>()> enabled;  // the "liveBrief" setting, read afresh
        std::function<qint64()> nowMs;
        std::function<void(const QString&)> log;
        // True while the meeting's notes are being worked on or the model is
        // behind them: the brief waits for a later line rather than hold the
        // model, because the wrap-up's brief replaces it at the stop and the
        // notes should be ready then (see keepsGivingWay).
        std::function<bool()> givesWay;
    };

    explicit LiveBrief(Deps deps);
    ~LiveBrief();

    void onTranscriptChanged(const QString& meetingId);
    void stop(const QString& meetingId);
    void dispose();

    bool isRunning() const { return running_; }

private:
    void schedule();
    QCoro::Task<void> runOnce(QString meetingId);
    QCoro::Task<void> update(QString meetingId, std::shared_ptr<JobToken> token);

    Deps d_;
    std::optional<QString> currentMeetingId_;
    std::optional<qint64> lastRunAt_;
    qint64 followedSince_ = 0;
    bool running_ = false;
    std::shared_ptr<JobToken> token_;
    bool pending_ = false;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
