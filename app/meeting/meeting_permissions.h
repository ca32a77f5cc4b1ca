#pragma once

#include "app/core/audio_source.h"
#include "app/core/timeout.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_collaborators.h"

#include <QString>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// The capture permissions as the host last reported them, the sources the
// settings enable, and the one permission request that may be under way.
class MeetingPermissions {
public:
    MeetingPermissions(MeetingChannel* channel, SettingsLoader settings, LogFn log, std::function<void()> changed);

    // Reads the permissions for a start; failures reach the caller.
    QCoro::Task<CapturePermissions> read();
    // Reads permissions and settings again; failures are logged.
    QCoro::Task<void> refresh();
    // Asks the host for one source's permission, then refreshes. The host's
    // refusal goes to refused (before the refresh); other failures are
    // rethrown after it.
    QCoro::Task<void> request(AudioSource source, std::function<void(const QString&)> refused);
    // The host's refusal text, if it refused.
    QCoro::Task<std::optional<QString>> openSettings(AudioSource source);

    const std::optional<CapturePermissions>& permissions() const { return permissions_; }
    const AudioSourceSet& enabledSources() const { return enabledSources_; }
    const std::optional<AudioSource>& pending() const { return pending_; }

private:
    void log(const QString& line) const;

    MeetingChannel* channel_;
    SettingsLoader settings_;
    LogFn log_;
    std::function<void()> changed_;
    std::optional<CapturePermissions> permissions_;
    AudioSourceSet enabledSources_{AudioSource::mic, AudioSource::system};
    std::optional<AudioSource> pending_;
};

}  // namespace orv
