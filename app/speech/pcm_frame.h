#pragma once

#include "app/core/audio_source.h"

#include <QObject>
#include <vector>

namespace orv {

// One PCM event: 16 kHz mono float samples of one source (1,600 from the host).
struct PcmFrame {
    AudioSource source = AudioSource::system;
    std::vector<float> samples;
    bool operator==(const PcmFrame&) const = default;
};

// Anything that delivers PCM frames on the main thread.
class PcmFrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void pcmFrame(const orv::PcmFrame& frame);
};

}  // namespace orv
