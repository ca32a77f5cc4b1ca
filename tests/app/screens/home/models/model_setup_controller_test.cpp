/*
 * Walks ModelSetupController through the first setup: probing the memory, choosing a model, then
 * downloading or importing it until the step is done. FakeSetupServices stands for memory, disk,
 * transfers and file panel; tests set its fields to choose an outcome and read its counters and
 * lists to see what was asked of it. The transfers are driven by hand through emitProgress,
 * emitFailed and emitFinished. A download task is therefore usually started first, fed with
 * events, and only then run to its end.
 */
#include "app/screens/home/models/model_setup_controller.h"
#include "app/screens/home/models/physical_memory.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeSetupServices;
using orv::test::runTask;

namespace {

// The services come first because the controller is built from them and keeps using them: changes
// a test makes to them later still take effect.
struct Setup : ::testing::Test {
    FakeSetupServices services;
    ModelSetupController controller{services};

    // Brings the controller to the selection step. With the fake's default memory the large model
    // is then already chosen, which the download tests rely on.
    void toSelect()
    {
        runTask(controller.probeMemory());
        controller.next();
    }
};

}  // namespace

TEST_F(Setup, MemoryProbeRecommendsAndPreselects)
{
    EXPECT_FALSE(controller.startEnabled());  // until the probe answers
    runTask(controller.probeMemory());
    EXPECT_TRUE(controller.startEnabled());
    // 16 GiB of memory and a minimum of 15 GiB, named as memory is sold.
    EXPECT_EQ(controller.memoryLine(), u"이 컴퓨터의 메모리: 16GB"_qs);
    // 16 GiB meet the minimum of 15, so the large model is both recommended and preselected.
    EXPECT_EQ(controller.selectedId(), u"gemma-large"_qs);
    // As the tiles read them: the rows of the tiles' list model.
    const RowListModel* tiles = controller.tilesModel();
    ASSERT_EQ(tiles->rowCount(), 2);
    EXPECT_FALSE(tiles->value(0, "recommended").toBool());
    EXPECT_TRUE(tiles->value(1, "recommended").toBool());
    EXPECT_EQ(tiles->value(1, "detail").toString(), u"3.7GB · 최소 메모리 15GB"_qs);
    EXPECT_EQ(tiles->value(1, "key").toString(), u"model-gemma-large"_qs);
    EXPECT_EQ(tiles->value(1, "modelId").toString(), u"gemma-large"_qs);
    EXPECT_TRUE(tiles->value(1, "selected").toBool());
    // The tiles pointer was fetched before this call, so the checks also show that the model
    // updates in place and that just one tile is selected.
    controller.select(u"gemma-small"_qs);
    EXPECT_TRUE(tiles->value(0, "selected").toBool());
    EXPECT_FALSE(tiles->value(1, "selected").toBool());
}

TEST_F(Setup, SmallMachineGetsNoBadgeAndFirstModel)
{
    // Widened before the shift, since 4 << 30 is 2^32 and does not fit a 32-bit int.
    services.memory = int64_t(4) << 30;
    runTask(controller.probeMemory());
    // No model fits 4 GiB, so nothing is recommended, yet the first one is selected to leave the
    // user a choice.
    EXPECT_FALSE(controller.recommended());
    EXPECT_EQ(controller.selectedId(), u"gemma-small"_qs);
}

TEST_F(Setup, UnreadableMemory)
{
    // A failed probe reports its error and leaves the memory line blank, but does not block the
    // setup: the first model is selected and the start is enabled.
    services.memory.reset();
    runTask(controller.probeMemory());
    EXPECT_EQ(controller.errorText(), u"메모리 정보를 읽지 못했습니다: no /proc/meminfo"_qs);
    EXPECT_TRUE(controller.memoryLine().isEmpty());
    EXPECT_EQ(controller.selectedId(), u"gemma-small"_qs);
    EXPECT_TRUE(controller.startEnabled());
}

TEST_F(Setup, NotEnoughSpace)
{
    toSelect();
    // The model has 3,659,530,240 bytes and the reserve 536,870,912, together 4,196,401,152.
    services.freeBytes = 4'196'401'151;  // one byte short of size + 512 MiB
    runTask(controller.download());
    EXPECT_EQ(controller.errorText(), u"디스크 공간이 부족합니다 (필요: 3.7GB + 여유 0.5GB)"_qs);
    EXPECT_EQ(controller.step(), OnboardingStep::select);
    // The space is checked before any transfer is opened.
    EXPECT_EQ(services.modelDownloads, 0);
    // Exactly the required amount is enough.
    services.freeBytes = 4'196'401'152;
    auto run = controller.download();
    EXPECT_EQ(controller.step(), OnboardingStep::downloading);
    // The transfer already exists, because download() has run up to its first wait. The failure is
    // emitted before the task is awaited, and must still bring the controller back to the
    // selection with nothing left running.
    services.lastModelTransfer->emitFailed(u"digest mismatch"_qs);
    runTask(std::move(run));
    EXPECT_EQ(controller.errorText(), u"다운로드 실패: digest mismatch"_qs);
    EXPECT_EQ(controller.step(), OnboardingStep::select);
    EXPECT_FALSE(controller.busy());
}

TEST_F(Setup, DownloadProgressThenPackThenDone)
{
    toSelect();
    auto run = controller.download();
    EXPECT_TRUE(controller.busy());
    // No progress has been reported yet, so there is neither a byte count nor a fraction.
    EXPECT_EQ(controller.progressText(), u"연결 중…"_qs);
    EXPECT_TRUE(controller.progressIndeterminate());
    EXPECT_EQ(controller.downloadTitle(), u"Gemma 4 E4B 다운로드 중"_qs);
    // Half of 3,659,530,240 bytes, hence 50%. The sizes are in decimal gigabytes: 1.83 of 3.66.
    services.lastModelTransfer->emitProgress(1'829'765'120, 3'659'530'240);
    EXPECT_EQ(controller.progressText(), u"1.83 / 3.66 GB"_qs);
    EXPECT_EQ(controller.percentText(), u"50%"_qs);
    EXPECT_TRUE(controller.cancelVisible());
    // A total not known yet is neither "0.00 GB" nor a verification: what came so far, still cancellable.
    services.lastModelTransfer->emitProgress(520'000'000, 0);
    EXPECT_EQ(controller.progressText(), u"0.52 GB"_qs);
    EXPECT_EQ(controller.percentText(), QString());
    EXPECT_FALSE(controller.progressIndeterminate());
    EXPECT_EQ(controller.progressValue(), 0.0);
    EXPECT_TRUE(controller.cancelVisible());
    // All bytes are there but the transfer has not finished: this is taken as the verification,
    // which has no percentage and cannot be cancelled.
    services.lastModelTransfer->emitProgress(3'659'530'240, 3'659'530'240);
    EXPECT_EQ(controller.progressText(), u"검증 중…"_qs);
    EXPECT_TRUE(controller.progressIndeterminate());
    EXPECT_FALSE(controller.cancelVisible());
    EXPECT_TRUE(controller.percentText().isEmpty());
    services.lastModelTransfer->emitFinished();
    // The pack starts only when the finished model has been processed, so the event loop has to
    // run before its transfer can be used.
    ASSERT_TRUE(orv::test::waitUntil([&] { return controller.packDownloading(); }));
    EXPECT_EQ(controller.downloadTitle(), u"음성 엔진 다운로드 중 (약 5GB)"_qs);
    services.lastPackTransfer->emitFailed(u"grant refused"_qs);  // the setup ends anyway
    runTask(std::move(run));
    EXPECT_EQ(controller.step(), OnboardingStep::done);
    // The model was saved before the pack failed, and the failure leaves no error text.
    EXPECT_EQ(services.savedIds, QStringList{u"gemma-large"_qs});
    EXPECT_TRUE(controller.errorText().isEmpty());
}

TEST_F(Setup, InstalledModelSkipsTransfer)
{
    toSelect();
    services.installed << u"gemma-large"_qs;
    // With the model installed and the pack present, the setup ends without either transfer.
    services.packPresent = true;
    runTask(controller.download());
    EXPECT_EQ(services.modelDownloads, 0);
    EXPECT_EQ(services.packDownloads, 0);
    EXPECT_EQ(controller.step(), OnboardingStep::done);
}

TEST_F(Setup, CancelReturnsToSelectAndNextDownloadWaits)
{
    toSelect();
    auto run = controller.download();
    auto* first = services.lastModelTransfer;
    bool firstCancelled = false;
    // The flag lives in the test, so the cancel can be checked later without touching the transfer
    // object again.
    first->cancelledFlag = &firstCancelled;
    first->emitProgress(10, 100);
    controller.cancel();
    runTask(std::move(run));
    EXPECT_TRUE(firstCancelled);
    EXPECT_EQ(controller.step(), OnboardingStep::select);
    EXPECT_FALSE(controller.progress());
    // A cancel is the user's choice and not a failure, so no message appears.
    EXPECT_TRUE(controller.errorText().isEmpty());
    EXPECT_FALSE(controller.busy());

    auto again = controller.download();
    // Asserted before lastModelTransfer is used, which must be the second transfer and not the
    // cancelled one.
    ASSERT_EQ(services.modelDownloads, 2);
    services.lastModelTransfer->emitFinished();
    ASSERT_TRUE(orv::test::waitUntil([&] { return controller.packDownloading(); }));
    controller.cancel();  // during the pack: the model is saved, the setup ends
    runTask(std::move(again));
    EXPECT_EQ(controller.step(), OnboardingStep::done);
    // One entry only: the first, cancelled run saved nothing.
    EXPECT_EQ(services.savedIds, QStringList{u"gemma-large"_qs});
}

TEST_F(Setup, ImportAndSelectionWhileBusy)
{
    toSelect();
    controller.select(u"gemma-small"_qs);
    EXPECT_EQ(controller.selectedId(), u"gemma-small"_qs);
    // The import fails after it was asked for, so it counts in services.imports but saves no model
    // and returns to the selection.
    services.importError = u"size mismatch"_qs;
    runTask(controller.importLocalModel(u"/tmp/x.litertlm"_qs));
    EXPECT_EQ(controller.errorText(), u"가져오기 실패: size mismatch"_qs);
    EXPECT_EQ(controller.step(), OnboardingStep::select);
    EXPECT_TRUE(services.savedIds.isEmpty());

    auto run = controller.download();  // busy: choice and import are ignored
    controller.select(u"gemma-large"_qs);
    EXPECT_EQ(controller.selectedId(), u"gemma-small"_qs);
    runTask(controller.importLocalModel(u"/tmp/y"_qs));
    // Still the one failed import from above; the second call did not reach the services.
    EXPECT_EQ(services.imports.size(), 1);
    controller.cancel();
    runTask(std::move(run));

    services.importError.reset();
    runTask(controller.importLocalModel(u"/tmp/ok.litertlm"_qs));
    EXPECT_EQ(controller.step(), OnboardingStep::done);
    // What is saved is the id of the selected model, whatever the file is called.
    EXPECT_EQ(services.savedIds, QStringList{u"gemma-small"_qs});
}

// Without a typed path the desktop's file panel asks for the file; a
// cancelled panel imports nothing. While the digest runs the page shows the
// bytes checked.
TEST_F(Setup, ImportAsksForTheFileAndShowsTheCheckedBytes)
{
    toSelect();
    controller.select(u"gemma-large"_qs);
    // A path of blanks counts as no path, so the file panel is asked. It returns no file at this
    // point, and the controller stays on the selection.
    controller.startImport(u"   "_qs);
    ASSERT_TRUE(orv::test::waitUntil([&] { return services.picks == 1; }));
    EXPECT_TRUE(services.imports.isEmpty());
    EXPECT_EQ(controller.step(), OnboardingStep::select);

    EXPECT_EQ(controller.verifyText(), u"검증 중…"_qs);
    QStringList shown;
    // The byte counts exist only while the check runs, and afterwards the text is plain again.
    // Collecting it at every change signal is the way to see them.
    QObject::connect(&controller, &ModelSetupController::changed, &controller,
                     [&] { shown << controller.verifyText(); });
    services.pickedFile = u"/media/usb/gemma.gguf"_qs;
    // 1,000,000,000 of 3,659,530,240 bytes are 27.3%, shown as 27%.
    services.verifiedSteps = {1'000'000'000, 3'659'530'240};
    runTask(controller.pickAndImport());
    EXPECT_EQ(services.imports, QStringList{u"gemma-large:/media/usb/gemma.gguf"_qs});
    EXPECT_TRUE(shown.contains(u"검증 중… 1.00 / 3.66 GB (27%)"_qs)) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(u"검증 중… 3.66 / 3.66 GB (100%)"_qs));
    EXPECT_EQ(controller.step(), OnboardingStep::done);
    EXPECT_EQ(controller.verifyText(), u"검증 중…"_qs);
}

// A typed path takes "~" for the home folder; a check that runs can be
// stopped, which is no failure and leaves the choice open.
TEST_F(Setup, ATypedHomePathAndAStoppedCheck)
{
    toSelect();
    controller.select(u"gemma-large"_qs);
    // Only a leading "~/" stands for the home folder; "~other" is passed on unchanged. Blanks
    // around a path are removed.
    for (const auto& [typed, path] : std::vector<std::pair<QString, QString>>{
             {u"~/모델/gemma.gguf"_qs, QDir::homePath() + u"/모델/gemma.gguf"_qs},
             {u"  /media/usb/gemma.gguf "_qs, u"/media/usb/gemma.gguf"_qs},
             {u"~other/gemma.gguf"_qs, u"~other/gemma.gguf"_qs}}) {
        services.imports.clear();
        // Makes each import fail, so the controller returns to the selection and takes the next
        // path. The fake records the path all the same.
        services.importError = u"size mismatch"_qs;
        controller.startImport(typed);
        ASSERT_TRUE(orv::test::waitUntil([&] { return !controller.busy(); }));
        EXPECT_EQ(services.imports, QStringList{u"gemma-large:"_qs + path}) << typed.toStdString();
    }
    services.importError.reset();

    // Keeps the check running until it is stopped, which gives the cancel something to interrupt.
    services.holdImport = true;
    services.imports.clear();
    controller.startImport(u"/media/usb/gemma.gguf"_qs);
    ASSERT_TRUE(orv::test::waitUntil([&] { return controller.importing(); }));
    EXPECT_TRUE(controller.busy());
    controller.cancel();
    ASSERT_TRUE(orv::test::waitUntil([&] { return !controller.busy(); }));
    EXPECT_TRUE(services.importStopped);
    EXPECT_FALSE(controller.importing());
    // The last round of the loop ended in an import error, so the empty text also shows that the
    // old message is gone.
    EXPECT_EQ(controller.errorText(), QString());
    EXPECT_EQ(controller.step(), OnboardingStep::select);
    EXPECT_TRUE(services.savedIds.isEmpty());
}

TEST(PhysicalMemory, ParsesMemTotal)
{
    // The kB of this format are units of 1,024 bytes. The MemFree line in front shows that the
    // field is found by name and not by position.
    EXPECT_EQ(parseMemTotal("MemFree: 5 kB\nMemTotal:       16318508 kB\n"), int64_t(16318508) * 1024);
    EXPECT_THROW(parseMemTotal("MemFree: 5 kB\n"), MemoryProbeException);
    // A value that is no number is an error like a missing line, and is not read as zero.
    EXPECT_THROW(parseMemTotal("MemTotal: lots kB\n"), MemoryProbeException);
    // Reads the memory of the machine running the test, so no more than a positive size can be
    // expected.
    EXPECT_GT(readPhysicalMemory(), 0);
}
