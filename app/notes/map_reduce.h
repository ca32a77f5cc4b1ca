#pragma once

#include "app/core/app_exception.h"
#include "app/core/job_token.h"
#include "app/notes/note_prompts.h"
#include "app/notes/notes_llm.h"

#include <functional>
#include <memory>
#include <optional>

namespace orv {

// Every chunk's map call failed twice.
class AllChunksFailed : public AppException {
public:
    AllChunksFailed() : AppException(QStringLiteral("모든 조각을 처리하지 못했습니다")) {}
    QString typeName() const override { return QStringLiteral("AllChunksFailed"); }
    QString toString() const override { return message(); }
};

// A caller's argument out of range ("<argument>: <message> (<value>)").
ORV_DECLARE_EXCEPTION(ArgumentError, AppException)

using TokenCounter = std::function<QCoro::Task<int64_t>(QString)>;

struct TranscriptChunk {
    Segments segments;
    Segments context;  // at most 2 lines of the previous chunk, shown as context only
};

enum class MapReduceStage { single, map, reduce };

struct MapReduceProgress {
    MapReduceStage stage = MapReduceStage::single;
    int index = 0;
    int total = 0;
    bool operator==(const MapReduceProgress&) const = default;
};

struct MapReduceResult {
    QString notes;
    bool usedMapReduce = false;
    int chunkCount = 0;
    int failedChunks = 0;
    bool operator==(const MapReduceResult&) const = default;
};

// A chunk's notes conversation as it stands after the notes: the chunk's
// number (from 1), its prompt and the notes answer ("" when the call failed).
struct ChunkConversation {
    int index = 0;
    QString prompt;
    QString notes;
};
// A further turn in a chunk's notes conversation, asked right after the
// notes, before anything else runs, so the model still holds the chunk.
// JobCancelled propagates; any other failure is the follow-up's own.
using ChunkFollowUp = std::function<QCoro::Task<void>(ChunkConversation)>;

// Cuts a transcript into chunks whose prompt lines fit `budget` tokens,
// measured with the counter, estimated in between with an adapting ratio.
QCoro::Task<std::vector<TranscriptChunk>> chunkTranscript(Segments segments, int64_t budget, TokenCounter counter);
// The segment's text cut into n pieces of whole code points.
Segments splitSegmentText(const TranscriptSegmentRow& segment, int64_t n);
// Parts cut proportionally so that their tokens (+8 each) fit the budget;
// none is left empty.
QStringList fitPartsToBudget(const QStringList& parts, const std::vector<int64_t>& partTokens, int64_t budget);

// A meeting's notes: one pass when the transcript fits, else map over
// chunks and reduce the partial notes.
class MapReduce {
public:
    static constexpr int64_t kMaxChunkTokens = 2400;

    MapReduce(NotesLlm& llm, TokenCounter counter, std::function<void(const QString&)> log);

    // With a memo, calls answered before (while the meeting ran) are taken
    // from it and new answers are kept in it. The follow-up runs in every
    // map chunk's conversation after its notes (not in a single pass).
    QCoro::Task<MapReduceResult> summarize(Segments segments, std::shared_ptr<JobToken> token, QString code,
                                           std::function<void(MapReduceProgress)> onProgress,
                                           NoteStyle style = NoteStyle::standard,
                                           std::shared_ptr<ReplyMemo> memo = nullptr, ChunkFollowUp followUp = {});
    // The part of summarize that a growing transcript already fixes: the
    // notes of every chunk but the last (still open) with their follow-ups,
    // and the merges of the groups of them that no later part can join,
    // asked exactly as summarize asks them and kept in the memo. Returns how
    // many chunks are final (0 while the transcript fits one pass).
    QCoro::Task<int> prepare(Segments segments, std::shared_ptr<JobToken> token, QString code, NoteStyle style,
                             std::shared_ptr<ReplyMemo> memo, ChunkFollowUp followUp = {});
    // Only the map step of summarize with its follow-ups, no merges; 0 and
    // no call when the transcript fits one pass, else the number of chunks.
    QCoro::Task<int> converse(Segments segments, std::shared_ptr<JobToken> token, QString code, NoteStyle style,
                              std::shared_ptr<ReplyMemo> memo, ChunkFollowUp followUp);
    // In otherwise idle time after a prepare: the merges that prepare left
    // open because a later part could still join their group, where that
    // has become unlikely (a part of the group's average length would not
    // fit any more). After the stop the wrap-up takes them from the memo
    // when the last chunk did start a group of its own.
    QCoro::Task<void> mergeAhead(std::shared_ptr<JobToken> token, std::shared_ptr<ReplyMemo> memo);
    // What the last prepare left open, to be warmed in the model's cache: the
    // start of the open chunk's notes request (the whole transcript's while
    // it fits one pass) and of each merge still to come over parts known now
    // (the open group's, the last merge's), each without its closing
    // instructions.
    std::vector<WarmRequest> openRequests() const;
    QCoro::Task<int64_t> budget(QString systemPrompt, QString promptTemplate);
    QCoro::Task<std::vector<TranscriptChunk>> chunk(Segments segments, QString promptTemplate, QString systemPrompt);

    const TokenCounter& counter() const { return counter_; }

private:
    struct MapAnswer {
        bool answered = false;
        QString text;  // trimmed
    };
    struct MapPass {
        QStringList parts;
        int failed = 0;
    };
    struct Group {
        QStringList parts;
        std::vector<int64_t> tokens;
    };
    static QString chunkTemplate(const QString& code, NoteStyle style);
    static QString mapPrompt(const TranscriptChunk& chunk, int index, const QString& code, NoteStyle style);
    // The map's chunks; none when the transcript fits one pass.
    QCoro::Task<std::vector<TranscriptChunk>> mapChunksOf(Segments segments, QString code, NoteStyle style);
    // The notes of the first `count` chunks, each followed by the follow-up.
    // A total of 0 leaves it out of the log lines (unknown while the meeting runs).
    QCoro::Task<MapPass> mapChunks(std::vector<TranscriptChunk> chunks, int count, int total, std::shared_ptr<JobToken> token,
                                   QString code, NoteStyle style, std::shared_ptr<ReplyMemo> memo, ChunkFollowUp followUp,
                                   std::function<void(MapReduceProgress)> onProgress);
    static std::vector<Group> groupParts(const QStringList& parts, const std::vector<int64_t>& partTokens, int64_t budget);
    QCoro::Task<MapAnswer> mapChunk(QString prompt, QString name, std::shared_ptr<JobToken> token,
                                    std::shared_ptr<ReplyMemo> memo);
    QCoro::Task<QString> reduce(QString prompt, std::shared_ptr<JobToken> token, std::shared_ptr<ReplyMemo> memo);
    QCoro::Task<QString> generate(QString prompt, std::shared_ptr<JobToken> token, std::shared_ptr<ReplyMemo> memo);
    // The merges of summarize's passes that the parts known now already
    // fix (with `ahead`, also the groups that are most likely closed), and
    // the starts of the merges still open.
    QCoro::Task<void> mergeKnown(QStringList parts, std::shared_ptr<JobToken> token, QString code, NoteStyle style,
                                 std::shared_ptr<ReplyMemo> memo, bool ahead);

    NotesLlm& llm_;
    std::vector<WarmRequest> open_;
    std::vector<WarmRequest> openMerges_;
    // The finished chunks' notes of the last prepare, for mergeAhead.
    struct Known {
        QStringList parts;
        QString code;
        NoteStyle style = NoteStyle::standard;
    };
    std::optional<Known> known_;
    TokenCounter counter_;
    std::function<void(const QString&)> log_;
};

}  // namespace orv
