/*
 * Converts audio sources to names and Korean labels, and sets of them to comma-separated names.
 */
#include "app/core/audio_source.h"

namespace orv {

QString audioSourceName(AudioSource source)
{
    return source == AudioSource::mic ? QStringLiteral("mic") : QStringLiteral("system");
}

QString audioSourceLabel(AudioSource source)
{
    return source == AudioSource::mic ? QStringLiteral("마이크") : QStringLiteral("시스템 오디오");
}

// Anything but exactly "mic" becomes system, even an empty name.
AudioSource audioSourceFromName(QStringView name)
{
    return name == u"mic" ? AudioSource::mic : AudioSource::system;
}

QString encodeAudioSources(const AudioSourceSet& sources)
{
    QStringList names;
    // The fixed order makes equal sets encode alike.
    for (AudioSource s : kAudioSources) {
        if (sources.count(s))
            names << audioSourceName(s);
    }
    return names.join(u',');
}

}  // namespace orv
