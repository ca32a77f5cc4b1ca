/*
 * Picks the text shown for a transcript line's speaker, falling back from the audio source to a
 * display name to a label built from the key's digits.
 */
#include "app/database/speaker_labels.h"

#include "app/core/audio_source.h"

#include <QRegularExpression>

namespace orv {

QString speakerKeyLabel(const QString& key)
{
    QString digits;
    for (QChar c : key) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    if (digits.isEmpty())
        return key;
    // Read as a number without parsing, so no key is too long to label.
    qsizetype first = 0;
    // Stops before the last digit, so "01" gives "1" and "000" still gives "0".
    while (first + 1 < digits.size() && digits[first] == u'0')
        ++first;
    return QStringLiteral("화자 ") + digits.mid(first);
}

QString speakerLabel(const QString& meetingId, const QString& sourceName,
                     const std::optional<QString>& speakerKey,
                     const std::optional<SpeakerNames>& names)
{
    if (!speakerKey || speakerKey->isEmpty())
        return audioSourceLabel(audioSourceFromName(sourceName));
    const QString& key = *speakerKey;
    // A given map replaces the cached one entirely; a key it lacks is not looked up in the cache.
    const std::optional<SpeakerNames> map =
        names ? names : SpeakerNameCache::instance().get(meetingId);
    if (map) {
        const QString name = map->value(key);
        if (!name.isEmpty())
            return name;
    }
    return speakerKeyLabel(key);
}

}  // namespace orv
