#pragma once

#include "app/screens/home/models/meeting_source.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orv {

// The one way screens start a recording; concurrent starts collapse into one
// while `busy` is set.
class MeetingStartAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the start action.")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    explicit MeetingStartAction(MeetingSource* meetings, QObject* parent = nullptr);

    bool busy() const { return m_busy; }
    QString lastError() const { return m_lastError; }

    // Returns at once while a start runs; a failure reaches the caller.
    QCoro::Task<void> startMeeting(std::optional<QString> plannedId = std::nullopt,
                                   std::optional<QString> folderId = std::nullopt);
    // For views: starts a new meeting; a failure is kept in `lastError`.
    Q_INVOKABLE void startNew();

Q_SIGNALS:
    void busyChanged();
    void lastErrorChanged();

private:
    void setBusy(bool on);
    QCoro::Task<void> startAndReport();

    QPointer<MeetingSource> m_meetings;
    bool m_busy = false;
    QString m_lastError;
};

}  // namespace orv
