/*
 * Keeps the last capture permissions read from the channel and the set of sources enabled in the
 * settings, and calls the changed callback when they may differ. A request marks its source as
 * pending, waits for the host, clears the mark and then runs a refresh, so the callback fires once
 * at each end.
 */
#include "app/meeting/meeting_permissions.h"

#include "app/core/error_text.h"

namespace orv {

MeetingPermissions::MeetingPermissions(MeetingChannel* channel, SettingsLoader settings, LogFn log,
                                       std::function<void()> changed)
    : channel_(channel), settings_(std::move(settings)), log_(std::move(log)), changed_(std::move(changed))
{
}

void MeetingPermissions::log(const QString& line) const
{
    if (log_)
        log_(line);
}

QCoro::Task<CapturePermissions> MeetingPermissions::read()
{
    auto reading = channel_->permissions();
    permissions_ = co_await reading;
    // Copied so that the caller gets its own value. When the read throws, the former permissions
    // stay as they were.
    const CapturePermissions current = *permissions_;
    co_return current;
}

QCoro::Task<void> MeetingPermissions::refresh()
{
    QString failure;
    try {
        auto reading = channel_->permissions();
        permissions_ = co_await reading;
    } catch (const std::exception& e) {
        failure = typeNameOf(e);
    }
    if (!failure.isNull())
        log(QStringLiteral("[MeetingController] permissions: ") + failure);
    // Back to null, or a failed permission read would be logged a second time as a settings
    // failure.
    failure = QString();
    try {
        auto loading = settings_();
        const MeetingSettings s = co_await loading;
        // Cleared only once the settings have loaded, so a failed load keeps the former set.
        enabledSources_.clear();
        if (s.captureMic)
            enabledSources_.insert(AudioSource::mic);
        if (s.captureSystem)
            enabledSources_.insert(AudioSource::system);
    } catch (const std::exception& e) {
        failure = typeNameOf(e);
    }
    if (!failure.isNull())
        log(QStringLiteral("[MeetingController] settings: ") + failure);
    // Runs even when both reads failed.
    if (changed_)
        changed_();
}

QCoro::Task<void> MeetingPermissions::request(AudioSource source, std::function<void(const QString&)> refused)
{
    pending_ = source;
    if (changed_)
        changed_();
    std::exception_ptr other;
    try {
        if (source == AudioSource::mic) {
            auto asking = channel_->requestMicrophone();
            co_await asking;
        } else {
            auto asking = channel_->requestSystemAudio();
            co_await asking;
        }
    } catch (const MeetingPlatformException& e) {
        if (refused)
            refused(e.message());
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a handler, and the refresh must run
        // before the error goes on.
        other = std::current_exception();
    }
    // Cleared before the refresh, whose callback must already see that no request is pending.
    pending_.reset();
    auto refreshing = refresh();
    co_await refreshing;
    if (other)
        std::rethrow_exception(other);
}

QCoro::Task<std::optional<QString>> MeetingPermissions::openSettings(AudioSource source)
{
    std::optional<QString> refusal;
    try {
        auto opening = channel_->openPrivacySettings(source);
        // Only the host's refusal becomes text; other exceptions pass to the caller, and an empty
        // result means that nothing was refused.
        co_await opening;
    } catch (const MeetingPlatformException& e) {
        refusal = e.message();
    }
    co_return refusal;
}

}  // namespace orv
