/*
 * Holds the state behind the note share dialog and the download options dialog. The share dialog
 * gathers the password, start position, audio choice and ticked contacts; buildNoteFile() and
 * selectedContacts() turn these into the arguments that runShareAction() passes to
 * NoteShareServices. Contacts arrive through a watch on the store, and ticks are kept apart from
 * them by id, so a new list doesn't lose the selection. Code that resumes after a wait checks that
 * the dialog still exists before it touches a member. The download dialog keeps one tick per label
 * and answers once.
 */
#include "app/screens/notes/models/share_dialog_state.h"

#include "app/screens/shared/models/display_format.h"

#include "app/core/error_text.h"
#include "app/screens/notes/models/run_logged.h"
#include "app/core/time_text.h"
#include "app/database/sql_database.h"
#include "app/export/share_contacts_store.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

namespace orv {

namespace {

// One letter for a name that starts in Hangul, otherwise up to two: "김민수" gives "김", "anna" gives
// "AN". A blank name gives an empty text; the empty check must come first because t[0] needs a
// character.
QString initialsOf(const QString& name)
{
    const QString t = name.trimmed();
    return t.left(t.isEmpty() ? 0 : (t[0].script() == QChar::Script_Hangul ? 1 : 2)).toUpper();
}

}  // namespace

ShareDialogState::ShareDialogState(MeetingRow meeting, std::optional<int64_t> startMs, NoteShareServices* services,
                                   ShareContactsStore* contacts, QObject* parent)
    : QObject(parent), m_meeting(std::move(meeting)), m_services(services), m_store(contacts)
{
    using R = ShareContactItem;
    // The role names are what the view reads from each row; "key" carries the contact id that
    // setTicked() expects. The model is a child of the dialog and is deleted with it.
    m_contactRows = new RowsModel<R>({{"key", [](const R& r) { return QVariant(r.id); }},
                                      {"name", [](const R& r) { return QVariant(r.name); }},
                                      {"subtitle", [](const R& r) { return QVariant(r.subtitle); }},
                                      {"initials", [](const R& r) { return QVariant(r.initials); }},
                                      {"ticked", [](const R& r) { return QVariant(r.ticked); }}},
                                     this);
    m_fileName = (m_services ? m_services->noteBaseName(m_meeting) : m_meeting.title()) + QStringLiteral(".sknote");
    if (m_services)
        m_password = m_services->generatePassword();
    // A missing start counts as 0, and 0 leaves the start switch off. The text is filled in either
    // way and is parsed back only in buildNoteFile().
    const int64_t start = startMs.value_or(0);
    m_startOn = start > 0;
    m_startText = formatDuration(start);
    if (m_store) {
        m_watch = m_store->watchAll();
        // The callback goes through a guarded pointer, so a late call after the dialog is gone
        // does nothing.
        QPointer<ShareDialogState> self(this);
        m_watch->listen([self](const std::vector<ShareContactRow>& rows) {
            if (self)
                self->setContacts(rows);
        });
    }
    // A constructor can't await, so the setting is read on its own and, when the lock is on,
    // reaches the view later through changed().
    awaitLogged(loadFileLock(), "file lock");
}

ShareDialogState::~ShareDialogState()
{
    if (m_watch)
        m_watch->cancel();
}

void ShareDialogState::setTab(int tab)
{
    if (tab == m_tab || tab < 0 || tab > 1)
        return;
    m_tab = tab;
    Q_EMIT changed();
}

void ShareDialogState::setStartOn(bool on)
{
    m_startOn = on;
    Q_EMIT changed();
}

void ShareDialogState::setStartText(const QString& text)
{
    // Stops here on equal text, so a field that writes back the value it was just given doesn't
    // raise changed() again.
    if (text == m_startText)
        return;
    m_startText = text;
    Q_EMIT changed();
}

void ShareDialogState::setAudio(bool on)
{
    m_audio = on;
    Q_EMIT changed();
}

void ShareDialogState::setPasswordOff(bool off)
{
    if (m_fileLock)
        return;
    // Only the flag changes. The password itself stays, so turning protection back on brings back
    // the same one.
    m_locked = !off;
    Q_EMIT changed();
}

void ShareDialogState::refreshPassword()
{
    if (!m_locked || !m_services)
        return;
    m_password = m_services->generatePassword();
    Q_EMIT changed();
}

void ShareDialogState::copyPassword()
{
    if (!m_locked)
        return;
    // The clipboard belongs to the GUI application; under a plain QCoreApplication the cast gives
    // null and nothing is copied.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->clipboard()->setText(m_password);
}

void ShareDialogState::setContacts(std::vector<ShareContactRow> rows)
{
    m_contacts = std::move(rows);
    rebuildContacts();
}

// Joins the contacts with the ticks into fresh rows. It must run after either of them changes, and
// its changed() also refreshes the tab text and mail button, which are derived from the same two.
void ShareDialogState::rebuildContacts()
{
    QVector<ShareContactItem> out;
    for (const ShareContactRow& c : m_contacts) {
        QStringList parts;
        if (!c.title().isEmpty())
            parts << c.title();
        if (!c.email().isEmpty())
            parts << c.email();
        out.push_back({c.id(), c.name(), parts.join(QStringLiteral(" · ")), initialsOf(c.name()), m_ticked.contains(c.id())});
    }
    m_contactRows->setRows(std::move(out));
    Q_EMIT changed();
}

void ShareDialogState::setTicked(const QString& contactId, bool on)
{
    if (on)
        m_ticked.insert(contactId);
    else
        m_ticked.remove(contactId);
    rebuildContacts();
}

// The result follows the order of the contact list, not the order of ticking. A ticked id without
// a row in the list is left out.
std::vector<ShareRecipient> ShareDialogState::selectedContacts() const
{
    std::vector<ShareRecipient> out;
    for (const ShareContactRow& c : m_contacts)
        if (m_ticked.contains(c.id()))
            out.push_back({c.id(), c.name(), c.email()});
    return out;
}

QString ShareDialogState::peopleTabText() const
{
    const size_t n = selectedContacts().size();
    return n == 0 ? QStringLiteral("접근 계정") : QStringLiteral("접근 계정 ") + QString::number(n);
}

QString ShareDialogState::mailLabel() const
{
    const size_t n = selectedContacts().size();
    return n == 0 ? QStringLiteral("메일 보내기") : QString::number(n) + QStringLiteral("명에게 메일 보내기");
}

bool ShareDialogState::mailEnabled() const
{
    if (m_busy)
        return false;
    // One ticked contact with an address is enough to enable the button.
    for (const ShareRecipient& r : selectedContacts())
        if (!r.email.trimmed().isEmpty())
            return true;
    return false;
}

// The password goes in only while protection or the file lock is on. The start stays unset when
// the switch is off or the text doesn't parse, so a mistyped time gives a file without a start
// position rather than an error.
NoteFileOptions ShareDialogState::buildNoteFile() const
{
    NoteFileOptions o;
    if (m_locked || m_fileLock)
        o.password = m_password;
    if (m_startOn && m_services)
        o.startMs = m_services->parseStartOffset(m_startText);
    o.includeAudio = m_audio;
    return o;
}

QCoro::Task<void> ShareDialogState::loadFileLock()
{
    if (!m_services)
        co_return;
    QPointer<ShareDialogState> self(this);
    auto reading = m_services->fileLock();
    const bool on = co_await reading;
    // The dialog may have been closed during the wait, so self is checked before any member is
    // written. A setting that is off leaves the user's own choice alone.
    if (!self || !on)
        co_return;
    m_fileLock = true;
    m_locked = true;
    Q_EMIT changed();
}

void ShareDialogState::saveToFile()
{
    awaitLogged(runShareAction(0), "save");
}

void ShareDialogState::sendByMail()
{
    awaitLogged(runShareAction(1), "mail");
}

void ShareDialogState::shareWithSystem()
{
    awaitLogged(runShareAction(2), "share");
}

// 0 saves, 1 mails, any other value opens the system share. A call while another action is running
// returns at once, so one dialog never runs two actions together.
QCoro::Task<void> ShareDialogState::runShareAction(int which)
{
    if (m_busy || !m_services)
        co_return;
    QPointer<ShareDialogState> self(this);
    m_busy = true;
    Q_EMIT changed();
    // Options and recipients are fixed before the wait, so edits made in the dialog meanwhile
    // don't affect the running action.
    const NoteFileOptions options = buildNoteFile();
    const std::vector<ShareRecipient> to = selectedContacts();
    NoteShareServices* services = m_services;
    std::optional<QString> failure;
    bool close = false;
    try {
        if (which == 0) {
            auto saving = services->saveToFile(m_meeting, options);
            // A cancelled save returns false, which keeps the dialog open without an error.
            close = co_await saving;
        } else if (which == 1) {
            auto mailing = services->sendByMail(m_meeting, options, to);
            co_await mailing;
            close = true;
        } else {
            // The system share leaves close at false, so the dialog stays open afterwards.
            auto sharing = services->shareWithSystem(m_meeting, options, to);
            co_await sharing;
        }
    } catch (...) {
        // The failure is only stored here, because reporting it needs the dialog, whose existence
        // is checked below.
        failure = errorMessageOf(std::current_exception());
    }
    if (!self)
        co_return;
    // The busy flag is cleared before the outcome is signalled, so a listener finds the dialog
    // ready for another try.
    m_busy = false;
    Q_EMIT changed();
    if (failure)
        Q_EMIT failed(QStringLiteral("공유하지 못했습니다: ") + *failure);
    else if (close)
        Q_EMIT closeRequested();
}

void ShareDialogState::addContact(const QString& name, const QString& title, const QString& email)
{
    awaitLogged(addContactNamed(name, title, email), "add contact");
}

QCoro::Task<void> ShareDialogState::addContactNamed(QString name, QString title, QString email)
{
    const auto answer = shareContactAnswer(name, title, email);
    if (!answer || !m_store)
        co_return;
    QPointer<ShareDialogState> self(this);
    auto saving = m_store->save(answer->email, answer->name, answer->title);
    const QString id = co_await saving;
    // The tick is stored by id, so it doesn't matter whether the watch has already delivered the
    // new contact; its row shows ticked once it is there.
    if (self)
        setTicked(id, true);
}

std::optional<ShareContactAnswer> shareContactAnswer(const QString& name, const QString& title, const QString& email)
{
    // A refused e-mail gives no answer either, while the title may be empty.
    if (name.trimmed().isEmpty() || !contactEmailAccepted(email))
        return std::nullopt;
    return ShareContactAnswer{name.trimmed(), title.trimmed(), email.trimmed()};
}

// --- download options --------------------------------------------------------

DownloadOptionsState::DownloadOptionsState(QString title, QStringList labels, QStringList keys, QObject* parent)
    : QObject(parent), m_title(std::move(title)), m_labels(std::move(labels)), m_keys(std::move(keys)),
      m_ticks(m_labels.size(), true)
{
}

// Labels and keys run in parallel: the same index names an option, its key and its tick. Index 0
// becomes the first value of result().
DownloadOptionsState* DownloadOptionsState::forSummary(QObject* parent)
{
    return new DownloadOptionsState(QStringLiteral("요약·메모 내려받기"), {QStringLiteral("메모 작성 시간 포함")},
                                    {QStringLiteral("dl-memo-time")}, parent);
}

DownloadOptionsState* DownloadOptionsState::forTranscript(QObject* parent)
{
    return new DownloadOptionsState(QStringLiteral("음성 기록 내려받기"),
                                    {QStringLiteral("시간 기록 포함"), QStringLiteral("참석자 포함")},
                                    {QStringLiteral("dl-time"), QStringLiteral("dl-speaker")}, parent);
}

void DownloadOptionsState::setTicked(int index, bool on)
{
    if (index >= 0 && index < m_ticks.size())
        m_ticks[index] = on;
}

DownloadChoice DownloadOptionsState::result() const
{
    // ticked(1) would be false for an index out of range, so a dialog with one option sets the
    // second value to true itself.
    return {ticked(0), m_ticks.size() < 2 ? true : ticked(1)};
}

void DownloadOptionsState::confirm()
{
    // The first answer wins: after a confirm or a cancel, further calls emit nothing, so the
    // receiver gets answered() at most once.
    if (m_done)
        return;
    m_done = true;
    Q_EMIT answered(true);
}

void DownloadOptionsState::cancel()
{
    if (m_done)
        return;
    m_done = true;
    Q_EMIT answered(false);
}

}  // namespace orv
