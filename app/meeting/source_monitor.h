#pragma once

#include "app/core/audio_source.h"
#include "app/core/timeout.h"
#include "app/meeting/meeting_channel.h"
#include "app/speech/pcm_frame.h"

#include <QDateTime>
#include <QString>
#include <map>

namespace orv {

// The captured sources of a running meeting: each one's level, when its last
// frame came, and the warning to show for it (not permitted, failed to start,
// gone silent). A frame clears its source's warning.
class SourceMonitor {
public:
    static constexpr int64_t kSilenceMs = 1500;
    static constexpr int kLevelsLogSeconds = 5;

    SourceMonitor(LogFn log, QDateTime now);

    // Warnings of the start, kept for every capture start of the meeting.
    void setStartNotices(std::map<AudioSource, QString> notices) { startNotices_ = std::move(notices); }
    void captureStarted(const CaptureStartResult& result, const QDateTime& now);
    // True when the frame cleared a warning.
    bool onFrame(const PcmFrame& frame, const QDateTime& now);
    // Every tick while recording: a levels line now and then, and a warning
    // for each active source that has gone silent.
    void tick(const AudioSourceSet& active, const QDateTime& now);
    void silence();
    // The meeting ended.
    void clear();

    const std::map<AudioSource, QString>& notices() const { return notices_; }
    const std::map<AudioSource, double>& levels() const { return levels_; }

private:
    void log(const QString& line) const;

    LogFn log_;
    std::map<AudioSource, QString> notices_;
    std::map<AudioSource, QString> startNotices_;
    std::map<AudioSource, double> levels_;
    std::map<AudioSource, QDateTime> lastFrameAt_;
    QDateTime lastLevelsLog_;
};

}  // namespace orv
