#pragma once

#include "app/database/speaker_name_cache.h"

#include <QString>
#include <optional>

namespace orv {

// "S01" gives "화자 1"; a key without digits is returned unchanged.
QString speakerKeyLabel(const QString& key);

// Label of a transcript line's speaker. Without a speaker key: the Korean
// label of its source. Otherwise the key's display name from `names`, or,
// when no map is given, from the meeting's entry in SpeakerNameCache; when
// neither has a name, speakerKeyLabel of the key.
QString speakerLabel(const QString& meetingId, const QString& sourceName,
                     const std::optional<QString>& speakerKey,
                     const std::optional<SpeakerNames>& names = std::nullopt);

}  // namespace orv
