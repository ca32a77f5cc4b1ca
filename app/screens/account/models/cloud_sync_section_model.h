#pragma once

// The cloud-sync section of the settings: the state of synchronisation, the
// automatic sync switch, the upload of notes made before sync was used, and
// a sync by hand. It shows what the sync reports and calls its operations.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>

namespace orv {

class AccountService;

// What the section reads of the sync.
struct CloudSyncState {
    bool running = false;
    std::optional<qint64> lastAt;  // ms since the epoch
    int pendingCount = 0;
    bool syncEnabled = false;
    bool forcedByPolicy = false;
    bool mfaBlocked = false;
    int localOnlyCount = 0;
    bool pcDownloadBlocked = false;
    bool legacyUploadPending = false;
    int legacyCount = 0;
    int heldCount = 0;
    QString errorText;
};

// The sync as the section sees it; the sync service stands behind it.
class CloudSyncPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual CloudSyncState state() const = 0;
    virtual QCoro::Task<void> sync() = 0;
    virtual QCoro::Task<void> setAutoSync(bool on) = 0;
    virtual QCoro::Task<void> adoptLegacyNotes() = 0;
    virtual QCoro::Task<int> countLegacyNotes() = 0;

Q_SIGNALS:
    void changed();
};

// "7월 3일 09:05" in local time.
QString formatLastSync(qint64 ms);
// The status line: "동기화 중…" or the last sync, the pending uploads, or
// "아직 동기화하지 않았어요".
QString syncStatusLine(const CloudSyncState& state);
// The policy line, empty when no part applies.
QString syncPolicyNote(const CloudSyncState& state);

class CloudSyncSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(bool autoSync READ autoSync NOTIFY changed)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
    Q_PROPERTY(QString policyNote READ policyNote NOTIFY changed)
    Q_PROPERTY(QString forcePendingText READ forcePendingText NOTIFY changed)
    Q_PROPERTY(QString heldNoteText READ heldNoteText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool syncNowEnabled READ syncNowEnabled NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    CloudSyncSectionModel(AccountService& account, CloudSyncPort& sync, QObject* parent = nullptr);

    bool shown() const;
    QString title() const { return QStringLiteral("클라우드 동기화"); }
    QString description() const;
    bool autoSync() const { return sync_.state().syncEnabled; }
    bool switchEnabled() const { return !sync_.state().forcedByPolicy; }
    QString policyNote() const { return syncPolicyNote(sync_.state()); }
    // Empty unless old notes wait for their first upload.
    QString forcePendingText() const;
    QString heldNoteText() const;
    QString statusText() const { return syncStatusLine(sync_.state()); }
    bool syncNowEnabled() const { return !sync_.state().running; }
    QString errorText() const { return sync_.state().errorText; }
    // The current workspace's name, or "내 작업공간".
    QString workspaceName() const;

    // Off at once; on after the confirmation (autoSyncDialogRequested).
    Q_INVOKABLE void toggleAutoSync(bool on);
    Q_INVOKABLE void confirmAutoSync();
    // Asks first (adoptDialogRequested).
    Q_INVOKABLE void confirmAdopt();
    Q_INVOKABLE void adopt();
    Q_INVOKABLE void syncNow();

Q_SIGNALS:
    void changed();
    void autoSyncDialogRequested(QString title, QString text);
    void adoptDialogRequested(QString title, QString text);

private:
    static QCoro::Task<void> askAutoSync(CloudSyncSectionModel* self);

    AccountService& account_;
    CloudSyncPort& sync_;
};

}  // namespace orv
