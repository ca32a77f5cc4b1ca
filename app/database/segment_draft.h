#pragma once

#include "app/core/audio_source.h"

#include <QString>
#include <optional>

namespace orv {

// One transcript line of a batch replacement (refiner results, note import).
struct SegmentDraft {
    AudioSource source = AudioSource::mic;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    std::optional<QString> speaker;

    bool operator==(const SegmentDraft&) const = default;
};

}  // namespace orv
