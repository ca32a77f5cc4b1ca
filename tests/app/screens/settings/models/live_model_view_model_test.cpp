// The voice-engine section's live model row: which whisper model recognises
// live here and why, the background download and its failure with a retry.

#include "app/screens/settings/models/live_model_view_model.h"
#include "tests/app/screens/settings/settings_fakes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Checks how the live model row turns a set of facts into its description, state text, progress
// and retry. These are the starting facts: whisper recognises, nothing is chosen and no speed is
// measured. The tests change single fields and hand the result to a fake source, either before the
// view model is built or later through set, which the view model answers with its changed signal.
LiveModelFacts base()
{
    LiveModelFacts f;
    f.whisperRecognises = true;
    f.name = QStringLiteral("Whisper small (q5_1)");
    f.sizeBytes = 190'085'487;
    return f;
}

TEST(LiveModelViewModel, TheRowSaysWhatRecognisesLiveAndWhy)
{
    using Fetch = LiveModelFacts::Fetch;
    // Each case changes the starting facts through set and lists what the row must show. A
    // progress of -1 means that no download is running.
    struct Case {
        const char* name;
        std::function<void(LiveModelFacts&)> set;
        const char* contains;
        const char* state;
        bool failed;
        double progress;
    } cases[] = {
        {"not measured yet", [](LiveModelFacts&) {}, "속도를 재고", "필요 없음", false, -1},
        {"fast enough", [](LiveModelFacts& f) { f.catalogRatio = 0.31; }, "음성 1초에 0.31초", "필요 없음", false, -1},
        {"chosen, waiting for the meeting to end",
         [](LiveModelFacts& f) { f.chosen = true; f.fetch = Fetch::waiting; }, "회의가 끝나면 이 모델을 받습니다", "받을 예정", false, -1},
        {"chosen, downloading",
         [](LiveModelFacts& f) { f.chosen = true; f.fetch = Fetch::fetching; f.progress = 0.426; }, "받는 동안 시작한 회의는",
         "받을 예정", false, 0.426},
        {"chosen and on disk", [](LiveModelFacts& f) { f.chosen = true; f.installed = true; }, "이 모델이 받아 적습니다", "사용 중",
         false, -1},
        {"failed", [](LiveModelFacts& f) { f.chosen = true; f.fetch = Fetch::failed; f.failure = QStringLiteral("서버에 문제가 있습니다."); },
         "받지 못했습니다: 서버에 문제가 있습니다.", "받지 못함", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source and view model for each case, so nothing carries over from the one before.
        FakeLiveModel source;
        LiveModelFacts f = base();
        c.set(f);
        source.f = f;
        LiveModelViewModel vm(&source);
        EXPECT_TRUE(vm.visible());
        // The model's name comes first whatever the state is; only the text after the dot differs.
        EXPECT_TRUE(vm.description().startsWith(QStringLiteral("Whisper small (q5_1) · ")));
        EXPECT_TRUE(vm.description().contains(QString::fromUtf8(c.contains))) << vm.description().toStdString();
        EXPECT_EQ(vm.stateText().toStdString(), c.state);
        EXPECT_EQ(vm.failed(), c.failed);
        EXPECT_DOUBLE_EQ(vm.progress(), c.progress);
        // The share is rounded to a whole percent: 0.426 is 42.6 and reads 43%.
        if (c.progress >= 0)
            EXPECT_EQ(vm.progressText().toStdString(), "43% 받는 중");
    }
}

TEST(LiveModelViewModel, RetryOnlyAfterAFailureAndHiddenWhenAPackRecognises)
{
    FakeLiveModel source;
    source.f = base();
    LiveModelViewModel vm(&source);
    QSignalSpy changed(&vm, &LiveModelViewModel::changed);
    // Nothing has failed yet, so the request is not passed on to the source.
    vm.retry();
    EXPECT_EQ(source.retries, 0);
    LiveModelFacts failed = base();
    failed.chosen = true;
    failed.fetch = LiveModelFacts::Fetch::failed;
    source.set(failed);
    EXPECT_EQ(changed.count(), 1);
    vm.retry();
    EXPECT_EQ(source.retries, 1);
    // Setting equal facts again sends no signal, so the count stays at 1.
    source.set(failed);  // nothing new
    EXPECT_EQ(changed.count(), 1);

    LiveModelFacts pack = base();
    // When whisper does not do the recognising, the row has nothing to tell and is hidden.
    pack.whisperRecognises = false;
    source.set(pack);
    EXPECT_FALSE(vm.visible());
}

}  // namespace
}  // namespace orv::test
