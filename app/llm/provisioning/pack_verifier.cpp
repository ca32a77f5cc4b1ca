/*
 * Judges a speech-engine pack by asking the supplied lookup for its entries; problem() turns a
 * missing recogniser into a message for the user.
 */
#include "app/llm/provisioning/pack_verifier.h"

namespace orv {

QCoro::Task<std::optional<QString>> PackVerifier::problem(QString packFile) const
{
    if (hasRecognizer(packFile))
        co_return std::nullopt;
    co_return QStringLiteral("인식 모델이 들어 있지 않습니다");
}

bool LayoutPackVerifier::hasRecognizer(const QString& packFile) const
{
    // Without a lookup no pack is accepted.
    if (!entryExists_)
        return false;
    auto has = [&](const char* entry) { return entryExists_(packFile, QString::fromLatin1(entry)); };
    return (has("a/4") || has("a/5")) && has("a/1") && has("a/2") && has("a/6");
}

}  // namespace orv
