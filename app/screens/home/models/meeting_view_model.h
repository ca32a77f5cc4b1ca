#pragma once

#include "app/screens/home/models/meeting_source.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace orv {

// The one status line of a meeting.
QString meetingStatusText(const MeetingSource& source);
// sqrt(12 × highest level of the capturing sources), clamped to 0..1.
double meetingLevel(const QVector<SourceLevel>& capturing);
// "영어", "자동 감지", "한국어".
QString languageLabel(const QString& language);

// The status bar, the recording dock and the permission panel of a meeting.
class MeetingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the meeting view model.")
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(bool recordingOrPaused READ recordingOrPaused NOTIFY changed)
    Q_PROPERTY(bool statusNormalColor READ recordingOrPaused NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(bool progressIndeterminate READ progressIndeterminate NOTIFY changed)
    Q_PROPERTY(QString dotColorRole READ dotColorRole NOTIFY changed)
    Q_PROPERTY(bool dotPulsing READ dotPulsing NOTIFY changed)
    Q_PROPERTY(bool showCancel READ showCancel NOTIFY changed)
    Q_PROPERTY(bool showPause READ showPause NOTIFY changed)
    Q_PROPERTY(bool showResume READ showResume NOTIFY changed)
    Q_PROPERTY(bool showStop READ recordingOrPaused NOTIFY changed)
    Q_PROPERTY(double level READ level NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString currentMeetingId READ currentMeetingId NOTIFY changed)
    Q_PROPERTY(bool recordBusy READ recordBusy NOTIFY changed)
    // Rows: source, icon, title, subtitle, trailing, buttonLabel, buttonEnabled.
    Q_PROPERTY(orv::RowListModel* permissionRows READ permissionRows CONSTANT)
    Q_PROPERTY(bool permissionPanelVisible READ permissionPanelVisible NOTIFY changed)
    Q_PROPERTY(bool cancelling READ cancelling NOTIFY cancellingChanged)

public:
    struct PermissionRow {
        QString source;   // "mic" or "system"
        QString icon;     // "microphone" / "speaker-high"
        QString title;
        QString subtitle;
        QString trailing;  // "granted", "settings" or "request"
        QString buttonLabel;
        bool buttonEnabled = false;
        bool operator==(const PermissionRow&) const = default;
    };

    // `startBusy` is the application-wide start flag (may be null).
    explicit MeetingViewModel(MeetingSource* source, QObject* startBusy = nullptr,
                              QObject* parent = nullptr);

    QString phaseName() const;
    QString statusText() const;
    bool busy() const;
    bool paused() const;
    bool recordingOrPaused() const;
    double progressValue() const;
    bool progressIndeterminate() const;
    QString dotColorRole() const;
    bool dotPulsing() const;
    bool showCancel() const;
    bool showPause() const;
    bool showResume() const;
    double level() const;
    QString currentMeetingId() const;
    // Elapsed recording time cut to whole seconds.
    QString elapsedText() const;
    bool recordBusy() const;
    QVector<PermissionRow> permissions() const;
    RowListModel* permissionRows() const { return m_permissionRows; }
    bool permissionPanelVisible() const { return !permissions().isEmpty(); }

    Q_INVOKABLE void pauseOrResume();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void cancelPreparation();
    Q_INVOKABLE void requestPermission(const QString& source);
    Q_INVOKABLE void openPrivacySettings(const QString& source);
    // The dock's language label ("영어", "자동 감지", "한국어").
    Q_INVOKABLE QString languageText(const QString& language) const { return languageLabel(language); }

    // Deletes a meeting with its audio for good.
    void setDeleteForever(std::function<QCoro::Task<void>(QString meetingId)> deleteForever);
    // Leaves the open note for the list.
    void setCloseNote(std::function<void()> closeNote);
    // The confirmed cancel of a recording: stops it (awaited), deletes the
    // meeting for good, then leaves its note. An empty id means the meeting
    // being recorded. Ignored while busy or while a cancel runs; a failed step
    // is logged and ends the flow, so a failed stop deletes nothing.
    Q_INVOKABLE void cancelRecording(const QString& meetingId = {});
    bool cancelling() const { return m_cancelling; }
    // Adds a bookmark at a position of a meeting.
    void setAddBookmark(std::function<QCoro::Task<void>(QString meetingId, qint64 atMs)> add);
    // The dock's "북마크": adds a bookmark at the elapsed recording time; a
    // press never removes one, so a quick second press marks the moment again.
    // An empty id means the meeting being recorded.
    Q_INVOKABLE void bookmark(const QString& meetingId = {});

Q_SIGNALS:
    void changed();
    void cancellingChanged();

private:
    void onChanged();
    QCoro::Task<void> runCancel(QString meetingId);
    static QCoro::Task<void> runBookmark(std::function<QCoro::Task<void>(QString, qint64)> add, QString meetingId,
                                         qint64 atMs);
    void setCancelling(bool on);

    std::function<QCoro::Task<void>(QString)> m_deleteForever;
    std::function<void()> m_closeNote;
    std::function<QCoro::Task<void>(QString, qint64)> m_addBookmark;
    bool m_cancelling = false;
    QPointer<MeetingSource> m_source;
    QPointer<QObject> m_startBusy;
    RowsModel<PermissionRow>* m_permissionRows;
};

}  // namespace orv
