// The database's disk fills up during a meeting and is freed again, over the
// app's own locator on a temporary HOME: the real meeting controller over a
// scripted host, the real whisper worker cutting the utterances (each
// recognised as a text of its own), the real main window. The support folder
// is a tiny tmpfs in a mount namespace of the test's own; the recordings and
// models live beside it on the ordinary disk, so only app.db's disk is full.
// Screenshots go to $ORVANE_SCREENSHOT_DIR when that is set.

#include "app/database/app_database.h"
#include "app/database/meeting_repository.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_controller.h"
#include "app/speech/whisper_backend.h"
#include "app/startup/service_locator.h"
#include "tests/app/meeting/capture_test_support.h"
#include "tests/app/startup/main_window_harness.h"
#include "tests/app/startup/recording_doubles.h"
#include "tests/app/startup/whisper_worker_double.h"
#include "tests/support/run_task.h"
#include "tests/support/small_file_system.h"
#include "tests/support/speech_data.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// The whisper worker answering every utterance with "줄 1", "줄 2", … in turn.
class CountingWhisperWorker : public TestModelWhisperWorker {
public:
    CountingWhisperWorker(WhisperWorkerRecord* record, QStringList* answers)
        : TestModelWhisperWorker(record, QString()), answers_(answers)
    {
    }
    QCoro::Task<Value> request(Value body) override
    {
        if (body[whisper_protocol::kOp].toString() == whisper_protocol::kTranscribe) {
            *answers_ << QStringLiteral("줄 %1").arg(answers_->size() + 1);
            answerWith(answers_->last());
        }
        return TestModelWhisperWorker::request(std::move(body));
    }

private:
    QStringList* answers_;
};

class DatabaseDiskFull : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        useHome(home.path());
        const QString support = home.path() + QStringLiteral("/support");
        disk = std::make_unique<SmallFileSystem>(support, 8 * 1024 * 1024);
        if (!disk->mounted())
            GTEST_SKIP() << "no small file system: " << disk->why().toStdString();
        for (const char* name : {"recordings", "models", "model_cache", "logs"}) {
            const QString big = home.path() + QStringLiteral("/big/") + QLatin1String(name);
            ASSERT_TRUE(QDir().mkpath(big));
            ASSERT_TRUE(QFile::link(big, support + QLatin1Char('/') + QLatin1String(name)));
        }
        AppPaths paths(support);
        runTask(paths.ensureDirectories({}));
        database = std::make_shared<AppDatabase>(paths.databaseFile());
        ServiceRegistry given;
        given.put(std::make_shared<MeetingChannel>(&messenger));
        given.put(std::make_shared<WhisperBackend>(
            nullptr, [this] { return std::make_unique<CountingWhisperWorker>(&record, &answers); }));
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            paths, database, std::nullopt, std::move(given), nullptr, [this](const QString& l) { logs << l; }, nullptr});
        meetings = locator->services().get<MeetingRepository>();
        controller = locator->services().get<MeetingController>();
        ASSERT_TRUE(controller);
        placeSpeechModels(*locator);
        ui.show(*locator, QSize(1600, 1000));
    }
    void TearDown() override
    {
        if (controller && (controller->phase() == MeetingPhase::recording || controller->phase() == MeetingPhase::paused))
            runTask(controller->stop(), 20'000);
        if (locator)
            runTask(locator->disposeOnce(), 30'000);
    }

    // The speech as system audio at four times its pace, then a second of silence.
    void speak()
    {
        std::vector<float> all = jfkSamples();
        all.resize(all.size() + 16000, 0.0f);
        for (size_t at = 0; at + 1600 <= all.size(); at += 1600) {
            host.sendPcm(AudioSource::system,
                         std::vector<float>(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + 1600)));
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 25)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    QStringList storedTexts(const QString& id)
    {
        QStringList out;
        for (const auto& row : runTask(database->query(
                 QStringLiteral("SELECT content FROM transcript_segments WHERE meeting_id = ? ORDER BY start_ms"),
                 {SqlValue(id)})))
            out << row.at(0).toText();
        return out;
    }
    QQuickItem* notice() { return findVisible(ui.window.contentItem(), QStringLiteral("meeting-lines-notice")); }
    void screenshot(const QString& name)
    {
        const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (!out.isEmpty())
            ui.window.grabWindow().save(out + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    QTemporaryDir home;
    std::unique_ptr<SmallFileSystem> disk;
    Messenger messenger;
    FakeHost host{messenger};
    WhisperWorkerRecord record;
    QStringList answers;
    QStringList logs;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ServiceLocator> locator;
    std::shared_ptr<MeetingRepository> meetings;
    std::shared_ptr<MeetingController> controller;
    MainWindowHarness ui;
};

TEST_F(DatabaseDiskFull, ADiskThatFillsDuringAMeetingAndIsFreedLosesNoLineAndTheScreenSaysSo)
{
    runTask(controller->requestStart(), 30'000);
    ASSERT_EQ(controller->phase(), MeetingPhase::recording) << controller->errorText().value_or(QString()).toStdString();
    const QString id = *controller->meetingId();
    speak();
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty() && storedTexts(id).size() == answers.size(); }, 20'000))
        << answers.join(u',').toStdString();
    EXPECT_FALSE(notice());

    // The write-ahead log folded into the file, then not a byte left: the
    // next line needs room the disk does not have.
    runTask(database->query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    ASSERT_TRUE(disk->fillLeaving(0));
    const int before = int(answers.size());
    speak();
    ASSERT_TRUE(waitUntil([&] { return controller->unsavedLines() > 0; }, 20'000)) << logs.join(u'\n').toStdString();
    // Told on the live note at once, while the recording goes on.
    ASSERT_TRUE(waitUntil([&] { return notice() != nullptr; }));
    EXPECT_TRUE(notice()->property("text").toString().contains(QStringLiteral("저장하지 못하고 있습니다")))
        << notice()->property("text").toString().toStdString();
    EXPECT_EQ(controller->phase(), MeetingPhase::recording);
    screenshot(QStringLiteral("database-full-live-note"));
    // Each refused line waits in the journal beside the recording.
    const QString journal = locator->services().get<MeetingRecorder>()->meetingDir(id) + QLatin1Char('/') +
                            SegmentWriter::journalName();
    EXPECT_TRUE(QFile::exists(journal));
    EXPECT_GT(answers.size(), before);

    // Room again: the kept lines are stored without another word being said.
    ASSERT_TRUE(QFile::remove(disk->folder() + QStringLiteral("/filler")));
    ASSERT_TRUE(waitUntil([&] { return controller->unsavedLines() == 0; }, 20'000));
    EXPECT_TRUE(waitUntil([&] { return notice() == nullptr; }));
    EXPECT_FALSE(QFile::exists(journal));
    speak();
    runTask(controller->stop(), 20'000);
    EXPECT_EQ(controller->phase(), MeetingPhase::idle);
    // Every recognised line, in the order it was said.
    EXPECT_EQ(storedTexts(id), answers);
    EXPECT_EQ(int(answers.size()), record.utterances);
    EXPECT_GT(answers.size(), before + 1);
}

}  // namespace
}  // namespace orv::test
