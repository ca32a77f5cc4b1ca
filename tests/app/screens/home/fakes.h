/*
 * Stands in for startup, notifications, recording, the note list and model setup with objects
 * whose state a test sets and reads directly. Setter and publish methods store the state first and
 * then emit the signal, so listeners that read back see the new values; a bare field write tells
 * nobody. Longer operations can be held at a chosen point, made to throw, or driven by hand
 * through a transfer object. Counters and lists keep what was asked for, including requests that
 * were ignored or failed.
 */
#pragma once

// Test doubles of the services behind the home and meeting screens.

#include "app/screens/home/models/home_source.h"
#include "app/screens/home/models/meeting_source.h"
#include "app/screens/home/models/model_setup_services.h"
#include "app/screens/home/models/notification_source.h"
#include "app/screens/home/models/startup_source.h"
#include "tests/support/wait_until.h"

#include <QCoro/QCoroSignal>
#include <QTimer>
#include <stdexcept>

namespace orv::test {

class FakeStartup : public StartupSource {
public:
    StartupStage stage_ = StartupStage::preflight;
    std::optional<StartupStage> failed_;
    QString error_;
    bool running_ = false;
    int starts = 0;
    int reselects = 0;

    StartupStage stage() const override { return stage_; }
    std::optional<StartupStage> failedStage() const override { return failed_; }
    QString errorText() const override { return error_; }
    bool running() const override { return running_; }
    void start() override
    {
        // Counted even when startup is already running, so a test can tell an ignored request from
        // one never made.
        ++starts;
        if (running_)
            return;
        // Set before the stage is announced, so listeners already see startup as running. Nothing
        // in this class clears it again; a test that ends the run does so itself.
        running_ = true;
        set(StartupStage::preflight);
    }
    void reselectModel() override
    {
        ++reselects;
        if (!running_)
            set(StartupStage::needsOnboarding);
    }
    // Moves startup to a stage and announces it. Leaving out the last two arguments clears an
    // earlier failure and its text; running_ is left alone.
    void set(StartupStage s, std::optional<StartupStage> failed = std::nullopt, QString error = {})
    {
        stage_ = s;
        failed_ = failed;
        error_ = std::move(error);
        Q_EMIT changed();
    }
};

class FakeNotifications : public NotificationSource {
public:
    QVector<NotificationItem> rows;  // whole table, newest first
    int64_t clock = 1'700'000'000'000;
    QStringList retryKinds;  // failed rows of these kinds offer "다시 시도"
    QStringList retried;     // ids, in order

    bool canRetry(const NotificationItem& n) const override { return n.failed && retryKinds.contains(n.kind); }
    void retry(const NotificationItem& n) override { retried << n.id; }

    // Sends the current rows to listeners; call it after editing rows by hand. The list is cut to
    // the first 200 but the unread count covers the whole table: 250 unread rows give a list of
    // 200 and a count of 250.
    void publish()
    {
        Q_EMIT latestChanged(rows.mid(0, 200));
        int unread = 0;
        for (const auto& r : rows)
            unread += r.readAt ? 0 : 1;
        Q_EMIT unreadCountChanged(unread);
    }
    void markRead(const QString& id) override
    {
        for (auto& r : rows)
            if (r.id == id && !r.readAt)
                r.readAt = clock;
        publish();
    }
    void markAllRead() override
    {
        for (auto& r : rows)
            if (!r.readAt)
                r.readAt = clock;
        publish();
    }
    void clear() override
    {
        rows.clear();
        publish();
    }
};

class FakeMeeting : public MeetingSource {
public:
    MeetingPhase phase_ = MeetingPhase::idle;
    int64_t elapsed_ = 0;
    std::optional<ByteProgress> download_;
    bool canCancel_ = false;
    std::optional<QString> meetingId_;
    QVector<SourceLevel> capturing_;
    std::optional<CapturePermissionStates> permissions_;
    bool micEnabled_ = true;
    bool systemEnabled_ = true;
    std::optional<QString> inFlight_;
    QVector<LivePartial> partials_;
    int starts = 0, pauses = 0, resumes = 0, stops = 0, cancels = 0;
    QStringList permissionRequests, settingsOpened;
    // When set, requestStart waits for `release()`; `failNext` makes it throw.
    bool holdStart = false;
    bool failNext = false;
    // stopAndWait: `holdStop` waits for `releaseStop()`, `failStop` throws
    // after the wait; `events` records "stop-begin" and "stop-end".
    bool holdStop = false;
    bool failStop = false;
    QStringList events;

    MeetingPhase phase() const override { return phase_; }
    int64_t elapsedMs() const override { return elapsed_; }
    std::optional<ByteProgress> modelDownload() const override { return download_; }
    bool canCancelStart() const override { return canCancel_; }
    std::optional<QString> currentMeetingId() const override { return meetingId_; }
    QVector<SourceLevel> capturing() const override { return capturing_; }
    std::optional<CapturePermissionStates> permissions() const override { return permissions_; }
    // Any id other than "mic" gets the system answer.
    bool sourceEnabled(const QString& s) const override { return s == u"mic" ? micEnabled_ : systemEnabled_; }
    std::optional<QString> permissionRequestInFlight() const override { return inFlight_; }
    QVector<LivePartial> partials() const override { return partials_; }

    // Goes to preparing, waits if held, then ends in recording or in error with an exception. Both
    // arguments are ignored.
    QCoro::Task<void> requestStart(std::optional<QString>, std::optional<QString>) override
    {
        ++starts;
        setPhase(MeetingPhase::preparing);
        if (holdStart) {
            auto released = qCoro(this, &FakeMeeting::released);
            co_await released;
        }
        // Looked at after the wait, so a test can decide on failure while the start is held. It is
        // used up by one failure, so the next start succeeds unless it is set again.
        if (failNext) {
            failNext = false;
            setPhase(MeetingPhase::error);
            throw std::runtime_error("capture failed");
        }
        // Set before the phase change, so whoever handles the signal for recording already finds
        // the meeting id.
        meetingId_ = QStringLiteral("m-live");
        setPhase(MeetingPhase::recording);
    }
    void pause() override { ++pauses; setPhase(MeetingPhase::paused); }
    void resume() override { ++resumes; setPhase(MeetingPhase::recording); }
    void stop() override { ++stops; setPhase(MeetingPhase::idle); }
    // Goes through stopping to idle and drops the meeting id. On failure it ends in error, keeps
    // the id and records no "stop-end"; failStop stays set until the test clears it.
    QCoro::Task<void> stopAndWait() override
    {
        ++stops;
        events << QStringLiteral("stop-begin");
        setPhase(MeetingPhase::stopping);
        if (holdStop) {
            auto released = qCoro(this, &FakeMeeting::stopReleased);
            co_await released;
        }
        if (failStop) {
            setPhase(MeetingPhase::error);
            throw std::runtime_error("stop failed");
        }
        meetingId_.reset();
        setPhase(MeetingPhase::idle);
        events << QStringLiteral("stop-end");
    }
    void cancelPreparation() override { ++cancels; setPhase(MeetingPhase::idle); }
    void requestPermission(const QString& s) override { permissionRequests << s; }
    void openPrivacySettings(const QString& s) override { settingsOpened << s; }

    void setPhase(MeetingPhase p)
    {
        phase_ = p;
        Q_EMIT changed();
    }
    void setPartials(QVector<LivePartial> p)
    {
        partials_ = std::move(p);
        Q_EMIT partialsChanged();
    }
    // Wakes only a start that is already waiting. The signal is not remembered and holdStart stays
    // set, so a later start waits for a release of its own.
    void release() { Q_EMIT released(); }
    void releaseStop() { Q_EMIT stopReleased(); }

    Q_OBJECT
Q_SIGNALS:
    void released();
    void stopReleased();
};

class FakeHome : public HomeSource {
public:
    void publish(const QVector<HomeNote>& notes, const QVector<HomeFolder>& folders = {})
    {
        // Folders go out before notes, so a listener has the folders by the time the notes arrive.
        // Leaving out folders sends an empty list.
        Q_EMIT foldersChanged(folders);
        Q_EMIT notesChanged(notes);
    }
};

class FakeTransfer : public SetupTransfer {
public:
    bool cancelled = false;
    // Lets a test learn of the cancel after its owner has destroyed the transfer. The bool it
    // points to must outlive the transfer.
    bool* cancelledFlag = nullptr;
    QCoro::Task<void> cancel() override
    {
        cancelled = true;
        if (cancelledFlag)
            *cancelledFlag = true;
        co_return;
    }
    void emitProgress(qint64 r, qint64 t) { Q_EMIT progress(r, t); }
    void emitFinished() { Q_EMIT finished(); }
    void emitFailed(const QString& m) { Q_EMIT failed(m); }
};

// A catalog of two models: a small one (min 6 GB) and a large one (min 15 GB).
class FakeSetupServices : public ModelSetupServices {
public:
    QVector<SetupModel> models{
        {QStringLiteral("gemma-small"), QStringLiteral("Gemma 4 E2B"), 2'580'000'000, 6},
        {QStringLiteral("gemma-large"), QStringLiteral("Gemma 4 E4B"), 3'659'530'240, 15},
    };
    // Empty makes reading the memory size throw.
    std::optional<int64_t> memory = int64_t(16) << 30;
    int64_t freeBytes = int64_t(100) << 30;
    QStringList installed;
    bool packPresent = false;
    std::optional<QString> importError;
    QStringList savedIds;
    QStringList imports;
    FakeTransfer* lastModelTransfer = nullptr;
    FakeTransfer* lastPackTransfer = nullptr;
    int modelDownloads = 0, packDownloads = 0;

    QVector<SetupModel> llmModels() const override { return models; }
    // Picks the model with the highest memory need that still fits. With 16 GB both fit and the
    // large one wins; 8 GB leaves the small one; 4 GB gives no recommendation. A need exactly
    // equal to the memory counts as fitting.
    std::optional<SetupModel> recommendedFor(int64_t bytes) const override
    {
        std::optional<SetupModel> best;
        for (const auto& m : models)
            if ((int64_t(m.minMemoryGb) << 30) <= bytes && (!best || m.minMemoryGb > best->minMemoryGb))
                best = m;
        return best;
    }
    QCoro::Task<int64_t> readPhysicalMemory() override
    {
        if (!memory)
            throw std::runtime_error("no /proc/meminfo");
        co_return *memory;
    }
    QCoro::Task<bool> hasFreeSpace(int64_t bytes) override { co_return freeBytes >= bytes; }
    bool isInstalled(const SetupModel& m) const override { return installed.contains(m.id); }
    // Bytes reported as checked before the import ends.
    QVector<qint64> verifiedSteps;
    std::optional<QString> pickedFile;
    int picks = 0;
    // When set, the check runs until stopImport, then fails as the real one does.
    bool holdImport = false;
    bool importStopped = false;
    // Reports the steps, waits while held, then fails or finishes. The model and path are used
    // only before the first wait: a coroutine keeps references, not copies, so the caller's
    // objects may be gone after it.
    QCoro::Task<void> importFile(const SetupModel& m, const QString& path, VerifiedFn onVerified) override
    {
        imports << m.id + u':' + path;
        for (qint64 step : verifiedSteps)
            onVerified(step, m.sizeBytes);
        // Checks again every 5 ms, so it needs a running event loop. Clearing holdImport also ends
        // the wait, and the import then goes on to its normal result.
        while (holdImport && !importStopped) {
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(5);
            co_await qCoro(&tick, &QTimer::timeout);
        }
        // A stop wins over importError. The flag is not reset here, so a test clears it before an
        // import that should succeed.
        if (importStopped)
            throw std::runtime_error("cancelled");
        if (importError)
            throw std::runtime_error(importError->toStdString());
        co_return;
    }
    void stopImport() override { importStopped = true; }
    QCoro::Task<std::optional<QString>> pickModelFile() override
    {
        ++picks;
        co_return pickedFile;
    }
    std::unique_ptr<SetupTransfer> downloadModel(const SetupModel&) override
    {
        ++modelDownloads;
        auto t = std::make_unique<FakeTransfer>();
        // The caller gets ownership; this plain pointer lets the test emit progress or an end. It
        // is valid only while the caller keeps the transfer, and the next model download replaces
        // it.
        lastModelTransfer = t.get();
        return t;
    }
    bool packExists() const override { return packPresent; }
    std::unique_ptr<SetupTransfer> downloadPack() override
    {
        ++packDownloads;
        auto t = std::make_unique<FakeTransfer>();
        lastPackTransfer = t.get();
        return t;
    }
    QCoro::Task<void> saveModelId(const QString& id) override
    {
        savedIds << id;
        co_return;
    }
};

}  // namespace orv::test
