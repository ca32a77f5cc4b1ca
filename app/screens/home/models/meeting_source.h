#pragma once

#include "app/meeting/meeting_enums.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

namespace orv {

struct CapturePermissionStates {
    PermissionState microphone = PermissionState::unknown;
    PermissionState systemAudio = PermissionState::unknown;
    bool operator==(const CapturePermissionStates&) const = default;
};

struct ByteProgress {
    int64_t received = 0;
    int64_t total = 0;
    bool operator==(const ByteProgress&) const = default;
};

// One partial result of the recogniser, per source ("mic" or "system").
struct LivePartial {
    QString source;
    int64_t startMs = 0;
    QString text;
    bool operator==(const LivePartial&) const = default;
};

// A capturing source and its latest level (none before the first audio).
struct SourceLevel {
    QString source;
    std::optional<double> level;
    bool operator==(const SourceLevel&) const = default;
};

// What the meeting views read of the meeting controller; `changed` after
// every change of the capture state, `partialsChanged` when partials change.
class MeetingSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual MeetingPhase phase() const = 0;
    virtual int64_t elapsedMs() const = 0;
    virtual std::optional<ByteProgress> modelDownload() const = 0;
    virtual bool canCancelStart() const = 0;
    virtual std::optional<QString> currentMeetingId() const = 0;
    virtual QVector<SourceLevel> capturing() const = 0;
    virtual std::optional<CapturePermissionStates> permissions() const = 0;
    virtual bool sourceEnabled(const QString& source) const = 0;
    virtual std::optional<QString> permissionRequestInFlight() const = 0;
    // Latest non-blank partial per source.
    virtual QVector<LivePartial> partials() const = 0;

    virtual QCoro::Task<void> requestStart(std::optional<QString> plannedId,
                                           std::optional<QString> folderId) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // Stops and completes once the meeting has ended; fails when the stop
    // failed. The default only starts the stop.
    virtual QCoro::Task<void> stopAndWait()
    {
        stop();
        co_return;
    }
    virtual void cancelPreparation() = 0;
    virtual void requestPermission(const QString& source) = 0;
    virtual void openPrivacySettings(const QString& source) = 0;

Q_SIGNALS:
    void changed();
    void partialsChanged();
};

// preparing, loadingModel, starting, stopping.
constexpr bool isBusyPhase(MeetingPhase p)
{
    return p == MeetingPhase::preparing || p == MeetingPhase::loadingModel
        || p == MeetingPhase::starting || p == MeetingPhase::stopping;
}

}  // namespace orv
