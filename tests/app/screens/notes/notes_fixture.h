#pragma once

// A real database file with the note library over it, and notes made by
// name for the screens' view models.

#include "app/database/meeting_repository.h"
#include "app/database/note_library.h"
#include "tests/app/database/repo_test_support.h"

#include <QHash>
#include <memory>

namespace orv::test {

struct NotesFixture : RepoFixture {
    QStringList deletedForever;
    std::shared_ptr<NoteLibrary> library = std::make_shared<NoteLibrary>(
        repo,
        [this](QStringList ids) -> QCoro::Task<void> {
            deletedForever << ids;
            auto deleting = removeRows(ids);
            co_await deleting;
        },
        [this]() -> QCoro::Task<void> {
            auto listing = repo.trashedIds();
            const QStringList ids = co_await listing;
            deletedForever << ids;
            auto deleting = removeRows(ids);
            co_await deleting;
        });

    QCoro::Task<void> removeRows(QStringList ids)
    {
        for (const QString& id : ids) {
            auto deleting = db->execute(QStringLiteral("DELETE FROM meetings WHERE id = ?"), {id});
            co_await deleting;
        }
    }

    // An ended note of `lengthMs` (no end with -1).
    QString note(const QString& title, qint64 startedAt, qint64 lengthMs = 60'000, NewMeetingOptions o = {})
    {
        if (o.status == QLatin1String("recording"))
            o.status = QStringLiteral("ended");
        const QString id = newMeeting(startedAt, title, o);
        if (lengthMs >= 0)
            db.exec(QStringLiteral("UPDATE meetings SET ended_at = ? WHERE id = ?"), {startedAt + lengthMs, id});
        return id;
    }
};

}  // namespace orv::test
