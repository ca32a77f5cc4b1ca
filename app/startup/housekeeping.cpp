// Start-up housekeeping: started without waiting once the services exist;
// each part logs its own failure and never throws to construction.

#include "app/core/error_text.h"
#include "app/startup/service_locator.h"
#include "app/database/settings_store.h"


namespace orv {

// The coroutines started here run at once up to their first suspension and then go on by
// themselves, so none may count on an earlier one having finished. Both resume paths work through
// the same list of pending ids, hence the either-or: a refiner with a usable engine takes the
// list, else the file transcriber if there is one.
void ServiceLocator::startHousekeeping()
{
    if (ports_.refiner && ports_.refiner->engineAvailable())
        resumeRefines();
    else if (ports_.fileTranscriber)
        resumeUploads();
    recoverGaps();
    purgeTrash();
    migrateHotwords();
    ensureDefaultFolder();
    applyThemeMode();
    removeExportLeftovers();
}

QCoro::Task<void> ServiceLocator::purgeTrash()
{
    const auto alive = life();
    // A local copy, so the code after an await does not reach back into the locator's ports.
    auto meetings = ports_.meetings;
    if (!meetings)
        co_return;
    try {
        // With a clock at 5000 and a keep time of 1000, for example, the cutoff is 4000.
        const qint64 cutoff = clock_->nowMs() - kTrashKeepMs;
        auto find = meetings->trashedIds(cutoff);
        const QStringList ids = co_await find;
        // The lookup may have suspended and the locator may have stopped since, so this is asked
        // again right before the deletion, which cannot be undone.
        if (ids.isEmpty() || stopped(alive, this))
            co_return;
        auto remove = meetings->deleteMeetingsForever(ids);
        co_await remove;
    } catch (...) {
        // Logging needs the locator; a failure that arrives after its end is dropped without a
        // line.
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] purge trash failed: ") + errorTextOf(std::current_exception()));
    }
}

// Moves the hot words from the settings into the glossary. An empty list means there is nothing to
// move, which is also the state after a successful run.
QCoro::Task<void> ServiceLocator::migrateHotwords()
{
    const auto alive = life();
    auto glossary = ports_.glossary;
    try {
        auto load = settings_->load();
        const AppSettings settings = co_await load;
        if (settings.hotwords().isEmpty() || !glossary || stopped(alive, this))
            co_return;
        // The terms go over as one text with a line for each: "alpha" and "beta" become "alpha", a
        // line break, "beta".
        auto import = glossary->importLines(settings.hotwords().join(QLatin1Char('\n')));
        // The import has to end before the list is cleared. If it throws, or the locator stops
        // here, the settings still hold the terms and the next start imports them again.
        co_await import;
        if (stopped(alive, this))
            co_return;
        // Only the list is cleared, on the record as it is now.
        auto update = settings_->update([](const AppSettings& current) {
            AppSettings::Changes changes;
            changes.hotwords = QStringList();
            return current.copyWith(changes);
        });
        co_await update;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] hotword migration: ") + errorTextOf(std::current_exception()));
    }
}

QCoro::Task<void> ServiceLocator::ensureDefaultFolder()
{
    const auto alive = life();
    auto meetings = ports_.meetings;
    if (!meetings)
        co_return;
    try {
        auto ensure = meetings->ensureDefaultFolder();
        co_await ensure;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] default folder: ") + errorTextOf(std::current_exception()));
    }
}

QCoro::Task<void> ServiceLocator::applyThemeMode()
{
    const auto alive = life();
    try {
        auto load = settings_->load();
        const AppSettings settings = co_await load;
        if (stopped(alive, this))
            co_return;
        const QString& appearance = settings.appearance();
        if (appearance == kDark) {
            setThemeMode(kDark);
        } else if (appearance == kSystem) {
            setThemeMode(kSystem);
        } else {
            // Any stored value other than the dark and system ones, an empty one included, ends up
            // as light.
            setThemeMode(kLight);
        }
    } catch (...) {
        // The theme stays as it is.
    }
}

// Walks the pending ids in order. With "a" recorded and "b" without a track, "a" is queued again
// and "b" gets the status "skipped". An exception from one id ends the walk, and the ids after it
// keep their status.
QCoro::Task<void> ServiceLocator::resumeRefines()
{
    const auto alive = life();
    auto meetings = ports_.meetings;
    auto refiner = ports_.refiner;
    if (!meetings || !refiner)
        co_return;
    try {
        auto pending = meetings->pendingRefineIds();
        const QStringList ids = co_await pending;
        for (const QString& id : ids) {
            if (stopped(alive, this))
                co_return;
            bool hasTrack = false;
            // Asked for each id, since the engine's state can change during the awaits; without an
            // engine the id is skipped like one without a track.
            if (refiner->engineAvailable()) {
                auto check = refiner->hasRecordedTrack(id);
                hasTrack = co_await check;
            }
            if (hasTrack) {
                // Not awaited, so the walk goes on to the next id while this job is still under
                // way.
                resumeOneRefine(id);
            } else {
                auto skip = meetings->setRefineStatus(id, QStringLiteral("skipped"));
                co_await skip;
            }
        }
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] resume refines failed: ") + errorTextOf(std::current_exception()));
    }
}

QCoro::Task<void> ServiceLocator::resumeUploads()
{
    const auto alive = life();
    auto meetings = ports_.meetings;
    auto whisper = ports_.fileTranscriber;
    if (!meetings || !whisper)
        co_return;
    try {
        auto pending = meetings->pendingRefineIds();
        const QStringList ids = co_await pending;
        for (const QString& id : ids) {
            if (stopped(alive, this))
                co_return;
            // Recorded meetings keep their live transcript and wait for a pack.
            auto check = whisper->canResume(id);
            const bool resumable = co_await check;
            // Three outcomes: a resumable upload is started again without waiting for it, one that
            // canPass accepts is set to "skipped", and an id that neither accepts keeps its
            // pending status.
            if (resumable) {
                resumeOneUpload(id);
            } else if (whisper->canPass(id)) {
                // A precise pass cut short by the last quit: the live transcript
                // stands, and the note offers the pass again.
                auto clearing = meetings->setRefineStatus(id, QStringLiteral("skipped"));
                co_await clearing;
            }
        }
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] resume uploads failed: ") + errorTextOf(std::current_exception()));
    }
}

QCoro::Task<void> ServiceLocator::resumeOneUpload(QString meetingId)
{
    const auto alive = life();
    bool succeeded = false;
    try {
        auto job = importRefiner(meetingId);
        succeeded = co_await job;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] resume uploads failed: ") + errorTextOf(std::current_exception()));
    }
    // A job that returned false or threw ends here, so correction and summary follow only a
    // successful one. The job can take long, hence the new check for a stop.
    if (!succeeded || stopped(alive, this))
        co_return;
    auto rest = correctAndSummarize(meetingId);
    co_await rest;
}

QCoro::Task<void> ServiceLocator::resumeOneRefine(QString meetingId)
{
    const auto alive = life();
    auto refiner = ports_.refiner;
    bool succeeded = false;
    try {
        auto job = refiner->enqueue(meetingId);
        succeeded = co_await job;
    } catch (...) {
        if (!alive.expired())
            log(QStringLiteral("[ServiceLocator] resume refines failed: ") + errorTextOf(std::current_exception()));
    }
    // The same gate as for uploads: without a successful refine there is no correction and no
    // summary.
    if (!succeeded || stopped(alive, this))
        co_return;
    auto rest = correctAndSummarize(meetingId);
    co_await rest;
}

}  // namespace orv
