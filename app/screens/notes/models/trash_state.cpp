/*
 * Feeds the trash page from a watch on the library: each delivery goes to setRows, which builds
 * the display rows and then announces the change. Restoring or deleting does not touch the rows
 * here; they change only when setRows runs again. Deleting for good takes two steps: an ask method
 * emits confirmRequested, and the answer comes back through confirmed, which starts the library
 * task.
 */
#include "app/screens/notes/models/trash_state.h"

#include "app/core/error_text.h"
#include "app/screens/notes/models/run_logged.h"
#include "app/database/meeting_titles.h"
#include "app/screens/shared/models/note_rows.h"

#include <QDebug>
#include <QPointer>

namespace orv {

namespace {

// Takes both arguments by value, so the coroutine keeps the library and the id alive until the
// restore ends, even if the TrashState goes first.
QCoro::Task<void> restoreOne(std::shared_ptr<NoteLibrary> library, QString id)
{
    auto restoring = library->restore(id);
    co_await restoring;
}

}  // namespace

QString deleteForeverMessage(const QString& storedTitle)
{
    return u'"' + storedTitle + QStringLiteral("\"의 음성 기록과 요약을 모두 지웁니다. 되돌릴 수 없습니다.");
}

TrashState::TrashState(std::shared_ptr<NoteLibrary> library, Now now, QObject* parent)
    : QObject(parent), m_library(std::move(library)),
      m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTime(); }))
{
    using R = TrashRow;
    m_rows = new RowsModel<R>({{"key", [](const R& r) { return QVariant(r.id); }},
                               {"title", [](const R& r) { return QVariant(r.title); }},
                               {"storedTitle", [](const R& r) { return QVariant(r.storedTitle); }},
                               {"icon", [](const R& r) { return QVariant(r.icon); }},
                               {"statusLine", [](const R& r) { return QVariant(r.statusLine); }}},
                              this);
}

TrashState::~TrashState()
{
    if (m_watch)
        m_watch->cancel();
}

void TrashState::attach()
{
    // A watch already held makes a repeated call do nothing, so the page never listens twice.
    if (m_watch || !m_library)
        return;
    m_watch = m_library->watchTrash();
    QPointer<TrashState> self(this);
    m_watch->listen([self](const std::vector<MeetingRow>& rows) {
        if (self)
            self->setRows(rows);
    });
}

void TrashState::setRows(const std::vector<MeetingRow>& rows)
{
    m_meetings = rows;
    // One clock reading serves all rows, so their status lines are relative to the same moment.
    const QDateTime now = m_now();
    QVector<TrashRow> out;
    out.reserve(int(rows.size()));
    for (const MeetingRow& m : rows)
        out.push_back({m.id(), displayMeetingTitle(m.title(), localTime(m.startedAt())), m.title(),
                       noteKindIcon(noteKind(m)), noteStatusLine(m, now)});
    m_rows->setRows(std::move(out));
    // count and canEmpty read m_rows, so this must come after the rows are replaced.
    Q_EMIT changed();
}

void TrashState::restore(const QString& id)
{
    if (m_library)
        awaitLogged(restoreOne(m_library, id), "restore");
}

void TrashState::askDeleteForever(const QString& id)
{
    // An id that is no longer in the last delivery matches nothing, and no question is asked.
    for (const MeetingRow& m : m_meetings)
        if (m.id() == id)
            Q_EMIT confirmRequested(QStringLiteral("delete"), id, QStringLiteral("영구 삭제"),
                                    deleteForeverMessage(m.title()));
}

void TrashState::askEmptyTrash()
{
    if (!canEmpty())
        return;
    Q_EMIT confirmRequested(QStringLiteral("empty"), QString(), QStringLiteral("휴지통 비우기"),
                            QStringLiteral("휴지통의 노트를 모두 영구 삭제합니다. 되돌릴 수 없습니다."));
}

void TrashState::confirmed(const QString& action, const QString& id)
{
    if (action == QLatin1String("delete"))
        awaitLogged(deleteForever(id), "delete forever");
    else if (action == QLatin1String("empty"))
        awaitLogged(emptyTrash(), "empty trash");
}

QCoro::Task<void> TrashState::deleteForever(QString id)
{
    if (!m_library)
        co_return;
    // The local copy holds the library across the await; no member is read after it.
    auto library = m_library;
    auto deleting = library->deleteForever(QStringList{id});
    co_await deleting;
}

QCoro::Task<void> TrashState::emptyTrash()
{
    if (!m_library)
        co_return;
    auto library = m_library;
    auto emptying = library->emptyTrash();
    co_await emptying;
}

}  // namespace orv
