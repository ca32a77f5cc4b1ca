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

// A meeting's to-dos: each transcript chunk asked once (greedy, JSON), an
// unreadable answer repaired once, the same to-do said twice merged.
class ActionItems {
public:
    ActionItems(NotesLlm& llm, MapReduce& mapReduce, std::function<void(const QString&)> log);

    // With a memo, chunks answered before (while the meeting ran) are taken
    // from it and new answers are kept in it.
    QCoro::Task<ActionItemsResult> extract(Segments segments, std::shared_ptr<JobToken> token, QString code,
                                           std::function<void(int, int)> onProgress,
                                           std::shared_ptr<ReplyMemo> memo = nullptr);
    // Answers every chunk of a growing transcript but the last (still open)
    // into the memo, exactly as extract would ask them; returns how many
    // chunks are final.
    QCoro::Task<int> prepare(Segments segments, std::shared_ptr<JobToken> token, QString code,
                             std::shared_ptr<ReplyMemo> memo);

private:
    QCoro::Task<std::vector<TranscriptChunk>> chunks(Segments segments, QString code);
    static QString chunkPromptOf(const TranscriptChunk& chunk, const QString& code);
    QCoro::Task<std::optional<std::vector<ActionItemDraft>>> readChunk(QString prompt, std::shared_ptr<JobToken> token,
                                                                        int index, std::shared_ptr<ReplyMemo> memo);

    NotesLlm& llm_;
    MapReduce& mapReduce_;
    std::function<void(const QString&)> log_;
};

}  // namespace orv
