/*
 * Tracks the loudness and last frame time of each audio source and keeps a notice for sources that
 * failed to start or fell silent. A capture start seeds the state, frames refresh it and lift
 * notices, and a periodic tick logs levels and finds silent sources. Time is passed in by the
 * caller, so the clock of all calls must be the same.
 */
#include "app/meeting/source_monitor.h"

#include <QStringList>
#include <cmath>

namespace orv {

SourceMonitor::SourceMonitor(LogFn log, QDateTime now) : log_(std::move(log)), lastLevelsLog_(std::move(now)) {}

void SourceMonitor::log(const QString& line) const
{
    if (log_)
        log_(line);
}

void SourceMonitor::captureStarted(const CaptureStartResult& result, const QDateTime& now)
{
    // Start notices go in first, so a start error for the same source replaces its text.
    notices_.clear();
    for (const auto& [s, text] : startNotices_)
        notices_[s] = text;
    for (const auto& [s, message] : result.errors)
        notices_[s] = audioSourceLabel(s) + QStringLiteral("를 시작하지 못했습니다: ") + message;
    for (AudioSource s : result.started) {
        // Counts the start as a frame, so a source that never delivers one is still reported after
        // kSilenceMs.
        lastFrameAt_[s] = now;
        levels_[s] = 0.0;
    }
}

bool SourceMonitor::onFrame(const PcmFrame& frame, const QDateTime& now)
{
    lastFrameAt_[frame.source] = now;
    double sum = 0;
    for (float x : frame.samples)
        sum += double(x) * x;
    // Root mean square: samples 0.3 and -0.4 sum to 0.25, halved 0.125, root about 0.354. The
    // empty case avoids a division by zero.
    levels_[frame.source] = frame.samples.empty() ? 0.0 : std::sqrt(sum / double(frame.samples.size()));
    // True when this frame lifted a notice, so the caller can tell that the notices changed.
    return notices_.erase(frame.source) > 0;
}

void SourceMonitor::tick(const AudioSourceSet& active, const QDateTime& now)
{
    if (lastLevelsLog_.secsTo(now) >= kLevelsLogSeconds) {
        lastLevelsLog_ = now;
        QStringList parts;
        for (AudioSource s : active) {
            auto level = levels_.find(s);
            auto last = lastFrameAt_.find(s);
            parts << audioSourceName(s) + QStringLiteral(" rms=") +
                         QString::number(level == levels_.end() ? 0.0 : level->second, 'f', 4) + QStringLiteral(" age=") +
                         (last == lastFrameAt_.end() ? QStringLiteral("-")
                                                     : QString::number(last->second.msecsTo(now)) + QStringLiteral("ms"));
        }
        log(QStringLiteral("[Meeting] levels ") + parts.join(QStringLiteral(", ")));
    }
    for (AudioSource s : active) {
        auto last = lastFrameAt_.find(s);
        if (last != lastFrameAt_.end() && last->second.msecsTo(now) > kSilenceMs) {
            notices_[s] = audioSourceLabel(s) + QStringLiteral(" 신호가 끊겼습니다. 권한과 장치를 확인하세요");
            levels_[s] = 0.0;
        }
    }
}

void SourceMonitor::silence()
{
    for (auto& [s, level] : levels_)
        level = 0.0;
}

void SourceMonitor::clear()
{
    notices_.clear();
    startNotices_.clear();
}

}  // namespace orv
