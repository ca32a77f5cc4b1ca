/*
 * Builds a fixed-length key from all that shapes a model reply and keeps replies in a hash under
 * it, counting hits and stores as it goes.
 */
#include "app/notes/reply_memo.h"

#include <QCryptographicHash>

namespace orv {

QByteArray ReplyMemo::keyOf(const QString& systemPrompt, const QString& prompt, const SamplingParams& sampling,
                            int maxChars, const QList<ChatTurn>& history)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto addText = [&hash](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        const qint64 size = bytes.size();
        // The length goes in front of each text, so the borders count: "ab" followed by "c" gives
        // another key than "a" followed by "bc".
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(bytes);
    };
    addText(systemPrompt);
    // A follow-up turn is another request than the same text asked afresh.
    for (const ChatTurn& turn : history) {
        addText(turn.role);
        addText(turn.text);
    }
    addText(prompt);
    // 17 significant digits tell any two different doubles apart.
    addText(QStringLiteral("%1|%2|%3|%4|%5")
                .arg(sampling.temperature, 0, 'g', 17)
                .arg(sampling.topK)
                .arg(sampling.topP, 0, 'g', 17)
                .arg(sampling.repetitionPenalty, 0, 'g', 17)
                .arg(maxChars));
    return hash.result();
}

std::optional<QString> ReplyMemo::find(const QByteArray& key)
{
    const auto it = replies_.constFind(key);
    if (it == replies_.constEnd())
        return std::nullopt;
    ++hits_;
    return *it;
}

void ReplyMemo::store(const QByteArray& key, const QString& reply)
{
    // An existing reply under the key is replaced, yet still counted, so stored() can be larger
    // than size().
    replies_.insert(key, reply);
    ++stored_;
}

}  // namespace orv
