#pragma once

#include "app/core/enum_info.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <set>

namespace orv {

// A capture input. The order is fixed: the index (0 mic, 1 system) keys the
// speech worker's voice-activity state.
enum class AudioSource { mic, system };

template <> struct EnumInfo<AudioSource> {
    static constexpr std::string_view enumName = "AudioSource";
    static constexpr std::array<std::string_view, 2> names{"mic", "system"};
};

inline constexpr std::array<AudioSource, 2> kAudioSources{AudioSource::mic, AudioSource::system};

// "mic" or "system": the form used in PCM events, file names and the database.
QString audioSourceName(AudioSource source);
// "마이크" or "시스템 오디오".
QString audioSourceLabel(AudioSource source);
inline int audioSourceIndex(AudioSource source) { return source == AudioSource::mic ? 0 : 1; }
// Any name other than exactly "mic" gives system.
AudioSource audioSourceFromName(QStringView name);

using AudioSourceSet = std::set<AudioSource>;

// Names of the sources in the set joined by ",", always mic before system.
QString encodeAudioSources(const AudioSourceSet& sources);

}  // namespace orv
