#pragma once

#include "app/database/action_item_draft.h"
#include "app/database/tables.h"
#include "app/notes/map_reduce.h"

#include <QJsonValue>
#include <optional>
#include <vector>

namespace orv {

// No chunk's answer could be read, not even after its repair.
class ActionItemsUnreadable : public AppException {
public:
    ActionItemsUnreadable() : AppException(QStringLiteral("액션 아이템을 읽지 못했습니다")) {}
    QString typeName() const override { return QStringLiteral("ActionItemsUnreadable"); }
    QString toString() const override { return message(); }
};

struct ActionItemsResult {
    std::vector<ActionItemDraft> items;
    int chunkCount = 0;
    int failedChunks = 0;
};

// "할당", "요청", "자청", "제안", "기타".
QString actionTypeLabel(ActionType type);
ActionType actionTypeByName(const QString& text);
// Every run of line breaks with the white space around it becomes one blank.
QString collapseLineBreaks(const QString& text);
// "- [x] task — 담당: owner · 기한: due · 요청 · [01:15]"; empty pieces are left out.
QString actionItemMarkdownLine(const ActionItemRow& item);
// The items of a model answer, or nullopt when it cannot be read; an empty
// answer is an empty list.
std::optional<std::vector<ActionItemDraft>> parseActionItems(const QString& text);
std::optional<qint64> parseItemTime(const QJsonValue& value);
QString normalizeDue(const QString& text);
bool isSameActionItem(const ActionItemDraft& kept, const ActionItemDraft& next);
std::vector<ActionItemDraft> mergeActionItems(const std::vector<ActionItemDraft>& items);

// What the action items' follow-up of each map chunk answered, in chunk
// order; none where that call failed.
struct ChunkActionAnswers {
    std::vector<std::optional<QString>> texts;
};

// A meeting's to-dos. A transcript of several chunks is asked chunk by
// chunk as the next turn of the chunk's notes conversation (so the chunk is
// read once for both); one that fits a single call is asked on its own.
// Greedy JSON answers, an unreadable one repaired once, the same to-do said
// twice merged.
class ActionItems {
public:
    ActionItems(NotesLlm& llm, MapReduce& mapReduce, std::function<void(const QString&)> log);

    // The follow-up for MapReduce's chunk conversations. With `into`, the
    // answers are kept there for extract; without, only in the memo, and an
    // unreadable one is repaired at once (the work ahead of the wrap-up).
    ChunkFollowUp followUp(std::shared_ptr<JobToken> token, QString code, std::shared_ptr<ReplyMemo> memo,
                           std::shared_ptr<ChunkActionAnswers> into = nullptr);

    // `answers` holds what the notes' map asked with followUp; without them
    // a transcript of several chunks has its chunk conversations asked here
    // (with a memo, calls answered before are taken from it). `style` is the
    // notes' style, which their chunk prompts carry.
    QCoro::Task<ActionItemsResult> extract(Segments segments, std::shared_ptr<JobToken> token, QString code,
                                           std::function<void(int, int)> onProgress,
                                           std::shared_ptr<ReplyMemo> memo = nullptr,
                                           std::shared_ptr<ChunkActionAnswers> answers = nullptr,
                                           NoteStyle style = NoteStyle::standard);

private:
    QCoro::Task<void> askFollowUp(ChunkConversation chunk, std::shared_ptr<JobToken> token, QString code,
                                  std::shared_ptr<ReplyMemo> memo, std::shared_ptr<ChunkActionAnswers> into);
    // The answer of chunk j (from 0); none: that call failed and was logged.
    using AnswerOf = std::function<QCoro::Task<std::optional<QString>>(int)>;
    QCoro::Task<ActionItemsResult> readAll(int n, AnswerOf answerOf, std::shared_ptr<JobToken> token,
                                           std::function<void(int, int)> onProgress, std::shared_ptr<ReplyMemo> memo);
    // The answer's items, repaired once when it cannot be read.
    QCoro::Task<std::optional<std::vector<ActionItemDraft>>> readAnswer(QString text, std::shared_ptr<JobToken> token,
                                                                         int index, std::shared_ptr<ReplyMemo> memo);

    NotesLlm& llm_;
    MapReduce& mapReduce_;
    std::function<void(const QString&)> log_;
};

}  // namespace orv
