/*
 * Lets a test script each service through plain public fields and afterwards read back what was
 * called. Fakes with observable work set their state before calling the listener, so a listener
 * that asks back sees the new value. Those that keep a listener hold one at a time: a later
 * registration replaces the earlier, and ending a subscription empties the slot. The subscriptions
 * point back at the fake, which must therefore outlive them.
 */
#pragma once

// Stand-ins for the services the start-up code reaches through its ports.
// Every call is written to one shared journal so tests can check the order
// across services; asynchronous calls suspend once on the event loop, as the
// real ones do.

#include "app/startup/clock.h"
#include "app/startup/service_locator.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"
#include "tests/app/startup/fake_startup_stage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <map>
#include <memory>
#include <stdexcept>

namespace orv::test {

// Uses the system clock, not a test's manual one, so the fakes move on even while the test holds
// its own clock still.
inline QCoro::Task<void> later()
{
    auto wait = systemClock().sleep(std::chrono::milliseconds(0));
    co_await wait;
}

using Journal = std::shared_ptr<QStringList>;

// Meetings and trash times are separate maps, so a test can fill either one alone; only deleting
// for good touches both.
struct FakeMeetingStore : MeetingStorePort {
    Journal journal;
    std::map<QString, MeetingHeadline> meetings;
    std::map<QString, qint64> trashedAt;
    QStringList pending;
    QStringList folders;
    int ensureCalls = 0;
    // Empty until trashedIds() is called, so a test can tell whether the clean-up asked at all and
    // with which cutoff.
    std::optional<qint64> lastCutoff;
    explicit FakeMeetingStore(Journal j) : journal(std::move(j)) {}

    QCoro::Task<std::optional<MeetingHeadline>> getMeeting(QString id) override
    {
        co_await later();
        // Looked up after the suspension, so a meeting removed while the call waits comes back as
        // nullopt, just like an unknown id.
        auto it = meetings.find(id);
        if (it == meetings.end())
            co_return std::nullopt;
        // A copy: co_return of a member would move out of the map.
        MeetingHeadline copy = it->second;
        co_return copy;
    }
    QCoro::Task<QStringList> trashedIds(qint64 cutoffMs) override
    {
        lastCutoff = cutoffMs;
        co_await later();
        QStringList ids;
        // The comparison is strict: with a cutoff of 1000 an entry trashed at 999 is listed and
        // one at 1000 is kept. Ids come out in the map's key order, not by time.
        for (const auto& [id, at] : trashedAt)
            if (at < cutoffMs)
                ids << id;
        co_return ids;
    }
    // One call makes one journal entry, such as "delete:a,b", written after the suspension.
    // Unknown ids are harmless, since erasing a missing key does nothing.
    QCoro::Task<void> deleteMeetingsForever(QStringList ids) override
    {
        co_await later();
        *journal << QStringLiteral("delete:") + ids.join(QLatin1Char(','));
        for (const auto& id : ids) {
            trashedAt.erase(id);
            meetings.erase(id);
        }
    }
    // The call is counted at once but the folder appears only after the suspension. Repeated calls
    // raise the count and still leave one default folder.
    QCoro::Task<void> ensureDefaultFolder() override
    {
        ++ensureCalls;
        co_await later();
        if (!folders.contains(QStringLiteral("기본폴더")))
            folders << QStringLiteral("기본폴더");
    }
    QCoro::Task<QStringList> pendingRefineIds() override
    {
        co_await later();
        // Copied so that the list keeps its ids for the next call.
        QStringList copy = pending;
        co_return copy;
    }
    // Only writes the journal; pending is not changed, so the same ids are returned until the test
    // edits the list.
    QCoro::Task<void> setRefineStatus(QString id, QString status) override
    {
        co_await later();
        *journal << QStringLiteral("refineStatus:") + id + QLatin1Char('=') + status;
    }
};

struct FakeNotifications : NotificationSinkPort {
    std::vector<AppNotice> notices;
    Journal journal;
    explicit FakeNotifications(Journal j) : journal(std::move(j)) {}
    QCoro::Task<void> add(AppNotice notice) override
    {
        co_await later();
        *journal << QStringLiteral("notice:") + notice.kind;
        // The move comes last because the journal entry above still reads the notice's kind.
        notices.push_back(std::move(notice));
    }
};

// Refining needs both an engine and a recorded track, so either flag alone turns canRefine() off.
// result and throws choose how an accepted job ends.
struct FakeRefiner : RefinerPort {
    Journal journal;
    bool available = true;
    bool track = true;
    bool result = true;
    bool throws = false;
    bool busy = false;
    std::function<void()> listener;
    explicit FakeRefiner(Journal j) : journal(std::move(j)) {}
    bool engineAvailable() const override { return available; }
    bool foundNoSpeech(QString) const override { return false; }
    QCoro::Task<bool> canRefine(QString) override
    {
        co_await later();
        co_return available && track;
    }
    QCoro::Task<bool> hasRecordedTrack(QString) override
    {
        co_await later();
        co_return track;
    }
    // Journal entry, busy flag and first listener call happen before the suspension, so the caller
    // sees work as soon as the call returns.
    QCoro::Task<bool> enqueue(QString id) override
    {
        *journal << QStringLiteral("refine:") + id;
        busy = true;
        if (listener)
            listener();
        co_await later();
        // Cleared and announced before the outcome is decided, so a job that throws leaves the
        // refiner idle as well.
        busy = false;
        if (listener)
            listener();
        if (throws)
            throw std::runtime_error("engine crashed");
        co_return result;
    }
    // Ignores the id: while one job runs every id reports 0.0, and otherwise none has progress.
    std::optional<double> progressOf(QString) const override { return busy ? std::optional<double>(0.0) : std::nullopt; }
    bool hasWork() const override { return busy; }
    Subscription onChanged(std::function<void()> l) override
    {
        listener = std::move(l);
        return Subscription([this] { listener = {}; });
    }
};

struct FakeFileTranscriber : FileTranscriberPort {
    Journal journal;
    bool result = true;
    bool busy = false;
    std::function<void()> listener;
    explicit FakeFileTranscriber(Journal j) : journal(std::move(j)) {}
    // Signals busy on both sides of the suspension as the refiner does, but a failure is only ever
    // a false result, never an exception.
    QCoro::Task<bool> transcribe(QString id) override
    {
        *journal << QStringLiteral("whisper:") + id;
        busy = true;
        if (listener)
            listener();
        co_await later();
        busy = false;
        if (listener)
            listener();
        co_return result;
    }
    QStringList resumable;
    QCoro::Task<bool> canResume(QString id) override
    {
        co_await later();
        co_return resumable.contains(id);
    }
    bool hasWork() const override { return busy; }
    Subscription onChanged(std::function<void()> l) override
    {
        listener = std::move(l);
        return Subscription([this] { listener = {}; });
    }
    // After a meeting: its gaps and the precise pass.
    bool tracks = false;
    int left = 0;  // utterances the gaps leave without a line
    bool passResult = true;
    // Independent of passResult, so a test can allow the pass and still let it fail.
    bool canPass(const QString&) const override { return tracks; }
    QCoro::Task<int> recogniseGaps(QString id) override
    {
        *journal << QStringLiteral("gaps:") + id;
        co_await later();
        // Returned as set; recognising gaps does not lower it, so a repeated call reports the same
        // number.
        co_return left;
    }
    QCoro::Task<bool> precisePass(QString id) override
    {
        *journal << QStringLiteral("pass:") + id;
        co_await later();
        co_return passResult;
    }
};

struct FakeCorrector : CorrectorPort {
    Journal journal;
    // Shares ownership of the last job's token, so a test can still reach it during or after the
    // job.
    std::shared_ptr<JobToken> lastToken;
    explicit FakeCorrector(Journal j) : journal(std::move(j)) {}
    QCoro::Task<int> correct(QString id, std::shared_ptr<JobToken> token, bool ai) override
    {
        lastToken = token;
        *journal << QStringLiteral("correct:") + id + (ai ? QStringLiteral(":ai") : QString());
        co_await later();
        // A fixed count, whatever the id or the ai flag; the flag shows only in the journal, as in
        // "correct:m1:ai".
        co_return 3;
    }
};

struct FakeWrapUp : WrapUpPort {
    Journal journal;
    explicit FakeWrapUp(Journal j) : journal(std::move(j)) {}
    QCoro::Task<void> enqueue(QString id) override
    {
        *journal << QStringLiteral("wrapUp:") + id;
        co_await later();
    }
    // Stays false even while enqueue() is suspended, and onChanged() drops its listener, so
    // wrap-ups are visible in the journal alone.
    bool hasWork() const override { return false; }
    Subscription onChanged(std::function<void()>) override { return {}; }
};

struct FakeTemplateSummary : TemplateSummaryPort {
    Journal journal;
    explicit FakeTemplateSummary(Journal j) : journal(std::move(j)) {}
    QCoro::Task<void> create(QString id, SummaryTemplate t) override
    {
        *journal << QStringLiteral("template:") + id + QLatin1Char(':') + t.id;
        co_await later();
    }
};

// active and current are set separately, so a test that wants a running meeting has to fill in
// both.
struct FakeController : MeetingControllerPort {
    bool active = false;
    std::optional<QString> current;
    bool liveModel = false;  // the faster live model recognised the meeting
    bool recognisedByLiveModel(const QString&) const override { return liveModel; }
    std::function<void(const MeetingEvent&)> listener;
    bool isActive() const override { return active; }
    std::optional<QString> currentMeetingId() const override { return current; }
    Subscription onEvent(std::function<void(const MeetingEvent&)> l) override
    {
        listener = std::move(l);
        return Subscription([this] { listener = {}; });
    }
    // Calls the listener directly and returns after it; with no subscriber the event is lost, not
    // queued.
    void emitEvent(const MeetingEvent& e)
    {
        if (listener)
            listener(e);
    }
};

// These calls are synchronous, so their entries appear at the moment of the call. dispose() sets a
// flag and writes no entry, which keeps it out of the step order that the shutdown tests compare.
struct FakeLiveBrief : LiveBriefPort {
    Journal journal;
    bool disposed = false;
    explicit FakeLiveBrief(Journal j) : journal(std::move(j)) {}
    void onTranscriptChanged(QString id) override { *journal << QStringLiteral("brief:") + id; }
    void stop(QString id) override { *journal << QStringLiteral("briefStop:") + id; }
    void dispose() override { disposed = true; }
};

// Keeps every value in call order, repeats included, so a redundant switch shows up. It completes
// without suspending, unlike most fakes here.
struct FakeBackgroundWork : BackgroundWorkPort {
    std::vector<bool> sent;
    QCoro::Task<void> setBackgroundWork(bool active) override
    {
        sent.push_back(active);
        co_return;
    }
};

// start() goes no further than "starting"; a test moves the helper to later phases through set().
struct FakeHelper : HelperPort {
    QString current = QStringLiteral("idle");
    int starts = 0;
    std::function<void()> listener;
    QString phase() const override { return current; }
    void start() override
    {
        ++starts;
        set(QStringLiteral("starting"));
    }
    Subscription onChanged(std::function<void()> l) override
    {
        listener = std::move(l);
        return Subscription([this] { listener = {}; });
    }
    void set(const QString& p)
    {
        current = p;
        if (listener)
            listener();
    }
};

struct FakeDocuments : DocumentsPort {
    int resumes = 0;
    bool fail = false;
    QCoro::Task<void> resumePending() override
    {
        ++resumes;
        co_await later();
        // Thrown after the suspension and after counting, so a failed attempt still raises resumes
        // and a retry can be told from the first try.
        if (fail)
            throw std::runtime_error("helper down");
    }
    bool isIdle() const override { return true; }
    Subscription onChanged(std::function<void()>) override { return {}; }
};

}  // namespace orv::test
