#pragma once

#include "app/database/tables.h"
#include "app/screens/shared/models/row_list_model.h"
#include "app/screens/notes/models/note_share_services.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace orv {

class ShareContactsStore;
template <typename R> class SqlWatch;

// One contact of the "접근 계정" tab.
struct ShareContactItem {
    QString id;
    QString name;
    QString subtitle;  // title and e-mail, each when not empty, joined by " · "
    QString initials;
    bool ticked = false;
    bool operator==(const ShareContactItem&) const = default;
};

// The note share dialog: password, start position, recordings and the
// people the note file goes to.
class ShareDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note menu makes the share dialog.")
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(QString password READ password NOTIFY changed)
    Q_PROPERTY(QString passwordText READ passwordText NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(bool fileLock READ fileLockOn NOTIFY changed)
    Q_PROPERTY(bool startOn READ startOn WRITE setStartOn NOTIFY changed)
    Q_PROPERTY(QString startText READ startText WRITE setStartText NOTIFY changed)
    Q_PROPERTY(bool audio READ audio WRITE setAudio NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString peopleTabText READ peopleTabText NOTIFY changed)
    Q_PROPERTY(QString mailLabel READ mailLabel NOTIFY changed)
    Q_PROPERTY(bool mailEnabled READ mailEnabled NOTIFY changed)
    Q_PROPERTY(orv::RowListModel* contacts READ contactsModel CONSTANT)
    Q_PROPERTY(bool hasContacts READ hasContacts NOTIFY changed)

public:
    ShareDialogState(MeetingRow meeting, std::optional<int64_t> startMs, NoteShareServices* services,
                     ShareContactsStore* contacts, QObject* parent = nullptr);
    ~ShareDialogState() override;

    int tab() const { return m_tab; }
    void setTab(int tab);
    QString fileName() const { return m_fileName; }
    QString password() const { return m_password; }
    QString passwordText() const { return m_locked ? m_password : QStringLiteral("없음"); }
    bool locked() const { return m_locked; }
    bool fileLockOn() const { return m_fileLock; }
    bool startOn() const { return m_startOn; }
    void setStartOn(bool on);
    QString startText() const { return m_startText; }
    void setStartText(const QString& text);
    bool audio() const { return m_audio; }
    void setAudio(bool on);
    bool busy() const { return m_busy; }
    QString peopleTabText() const;
    QString mailLabel() const;
    bool mailEnabled() const;
    RowListModel* contactsModel() const { return m_contactRows; }
    bool hasContacts() const { return !m_contacts.empty(); }

    // "설정 안 함": on turns the password off; ignored while the file lock holds.
    Q_INVOKABLE void setPasswordOff(bool off);
    Q_INVOKABLE void refreshPassword();
    Q_INVOKABLE void copyPassword();
    Q_INVOKABLE void setTicked(const QString& contactId, bool on);
    Q_INVOKABLE void saveToFile();
    Q_INVOKABLE void sendByMail();
    Q_INVOKABLE void shareWithSystem();
    // A contact from the contact dialog: saved, then ticked here.
    Q_INVOKABLE void addContact(const QString& name, const QString& title, const QString& email);
    QCoro::Task<void> addContactNamed(QString name, QString title, QString email);

    std::vector<ShareRecipient> selectedContacts() const;
    NoteFileOptions buildNoteFile() const;
    QCoro::Task<void> loadFileLock();
    void setContacts(std::vector<ShareContactRow> rows);
    // Runs one action with the busy flag; a failure shows in `failed`.
    QCoro::Task<void> runShareAction(int which);

Q_SIGNALS:
    void changed();
    void failed(const QString& text);
    void closeRequested();

private:
    void rebuildContacts();

    MeetingRow m_meeting;
    NoteShareServices* m_services;
    ShareContactsStore* m_store;
    std::shared_ptr<SqlWatch<std::vector<ShareContactRow>>> m_watch;
    int m_tab = 0;
    QString m_fileName;
    QString m_password;
    bool m_locked = true;
    bool m_fileLock = false;
    bool m_startOn = false;
    QString m_startText;
    bool m_audio = true;
    bool m_busy = false;
    QSet<QString> m_ticked;
    std::vector<ShareContactRow> m_contacts;
    RowsModel<ShareContactItem>* m_contactRows;
};

// The contact dialog's saved answer: name, title and e-mail trimmed; none
// while the name is blank.
struct ShareContactAnswer {
    QString name;
    QString title;
    QString email;
    bool operator==(const ShareContactAnswer&) const = default;
};
std::optional<ShareContactAnswer> shareContactAnswer(const QString& name, const QString& title, const QString& email);

// The download options dialog: one tick per option, all ticked at first.
class DownloadOptionsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note menu makes the download options.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList labels READ labels CONSTANT)
    Q_PROPERTY(QStringList keys READ keys CONSTANT)
public:
    DownloadOptionsState(QString title, QStringList labels, QStringList keys, QObject* parent = nullptr);
    static DownloadOptionsState* forSummary(QObject* parent);
    static DownloadOptionsState* forTranscript(QObject* parent);

    QString title() const { return m_title; }
    QStringList labels() const { return m_labels; }
    QStringList keys() const { return m_keys; }
    Q_INVOKABLE bool ticked(int index) const { return index >= 0 && index < m_ticks.size() && m_ticks[index]; }
    Q_INVOKABLE void setTicked(int index, bool on);
    // The answer of "내려받기": the second value is true with one option.
    DownloadChoice result() const;
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void answered(bool confirmed);

private:
    QString m_title;
    QStringList m_labels;
    QStringList m_keys;
    QVector<bool> m_ticks;
    bool m_done = false;
};

}  // namespace orv
