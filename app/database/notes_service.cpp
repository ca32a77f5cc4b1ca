/*
 * Holds note saves that could not be written and retries them at shutdown. keepPendingSave fills
 * pending_, shutdown walks a copy of it, and an entry is dropped once a save for its id succeeds.
 */
#include "app/database/notes_service.h"

#include "app/core/error_text.h"

#include <QTimer>
#include <coroutine>

namespace orv {

namespace {

// Resumes on the next turn of the event loop.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { QTimer::singleShot(0, [h] { h.resume(); }); }
    void await_resume() const noexcept {}
};

}  // namespace

Notes::Notes(SummaryRepository& summaries, LogFn log, QObject* parent)
    : QObject(parent), summaries_(summaries), log_(std::move(log))
{
    // An empty log function is replaced here, so shutdown can call log_ without testing it.
    if (!log_)
        log_ = [](const QString& line) { qInfo().noquote() << line; };
}

void Notes::keepPendingSave(const NoteRow& row)
{
    for (NoteRow& r : pending_)
        if (r.id() == row.id()) {
            r = row;
            return;
        }
    pending_.push_back(row);
}

QCoro::Task<void> Notes::shutdown()
{
    YieldToEventLoop yield;
    co_await yield;
    // A copy, because pending_ can change while a save is awaited, which would invalidate
    // iterators into it.
    const std::vector<NoteRow> rows = pending_;
    for (const NoteRow& row : rows) {
        bool saved = false;
        try {
            auto task = summaries_.saveNote(row.id(), row.content(), row.title());
            co_await std::move(task);
            saved = true;
        } catch (...) {
            log_(QStringLiteral("[Notes] retry save failed: ") + currentExceptionTypeName());
        }
        if (saved) {
            // Erased before the signal, so a slot that reads pendingSaves() no longer finds this
            // note.
            std::erase_if(pending_, [&](const NoteRow& r) { return r.id() == row.id(); });
            Q_EMIT changed();
        }
    }
}

}  // namespace orv
