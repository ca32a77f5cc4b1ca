#include "app/llm/provisioning/pack_verifier.h"

namespace orv {

bool LayoutPackVerifier::hasRecognizer(const QString& packFile) const
{
    if (!entryExists_)
        return false;
    auto has = [&](const char* entry) { return entryExists_(packFile, QString::fromLatin1(entry)); };
    return (has("a/4") || has("a/5")) && has("a/1") && has("a/2") && has("a/6");
}

}  // namespace orv
