/*
 * Checks what the startup screen shows for each stage of a fake startup source. The view model
 * turns the source's stage, failed stage and message into a bar value, a headline, a notice and
 * five rows. Changes made to the source after the view model is built must reach it too. Retry and
 * reselect go the other way, from the view model to the source, and depend on whether a run is in
 * progress.
 */
#include "app/screens/home/models/startup_view_model.h"
#include "tests/app/screens/home/fakes.h"

#include <gtest/gtest.h>

using namespace orv;
using orv::test::FakeStartup;

namespace {

// Reduces the five rows to their icons, so a whole screen state can be compared as one line of
// text.
QStringList icons(const StartupViewModel& vm)
{
    QStringList out;
    for (const auto& r : vm.rows())
        out << r.icon;
    return out;
}

}  // namespace

// A running stage fills the bar to the middle of its fifth: the third of five gives (2 + 0.5) / 5
// = 0.5. Stages before it are checked, it spins, and later ones are hollow. The onboarding stage
// has no row of its own and looks like the first one, apart from its headline.
TEST(StartupViewModel, BarHeadlineAndRowsPerStage)
{
    const struct { StartupStage stage; double bar; const char* headline; const char* rowIcons; } cases[] = {
        {StartupStage::preflight, 0.1, "앱 데이터 폴더를 준비하는 중…", "spinner hollow hollow hollow hollow"},
        {StartupStage::modelCheck, 0.3, "내려받은 모델 파일을 확인하는 중…", "check spinner hollow hollow hollow"},
        {StartupStage::engineLoad, 0.5, "온디바이스 엔진에 모델을 올리는 중…", "check check spinner hollow hollow"},
        {StartupStage::warmup, 0.7, "첫 답변을 빠르게 하려고 예열하는 중…", "check check check spinner hollow"},
        {StartupStage::ready, 0.9, "준비되었습니다", "check check check check spinner"},
        {StartupStage::needsOnboarding, 0.1, "준비 중…", "spinner hollow hollow hollow hollow"},
    };
    for (const auto& c : cases) {
        FakeStartup source;
        source.stage_ = c.stage;
        StartupViewModel vm(&source);
        // Compared with a tolerance, since the fractions have no exact binary form.
        EXPECT_NEAR(vm.barValue(), c.bar, 1e-9);
        EXPECT_EQ(vm.headline(), QString::fromUtf8(c.headline));
        EXPECT_EQ(icons(vm).join(u' '), QString::fromUtf8(c.rowIcons));
        EXPECT_FALSE(vm.isError());
        EXPECT_TRUE(vm.noticeText().isEmpty());
    }
}

// After a failure the bar shows the number of finished stages out of four: a stop at the third
// stage gives 2 / 4 = 0.5, and one at the first gives 0. Without a failed stage nothing is known
// to have finished, so the bar is 0, every row is hollow and the texts speak of initialisation in
// general.
TEST(StartupViewModel, FailureShowsStageAndNotice)
{
    const struct { std::optional<StartupStage> failed; double bar; const char* headline; const char* notice; const char* rowIcons; } cases[] = {
        {StartupStage::engineLoad, 0.5, "엔진 로드 단계에서 멈췄습니다", "엔진 로드 실패: boom",
         "check check warning hollow hollow"},
        {StartupStage::preflight, 0.0, "사전 점검 단계에서 멈췄습니다", "사전 점검 실패: boom",
         "warning hollow hollow hollow hollow"},
        {StartupStage::modelCheck, 0.25, "모델 확인 단계에서 멈췄습니다", "모델 확인 실패: boom",
         "check warning hollow hollow hollow"},
        {StartupStage::warmup, 0.75, "워밍업 단계에서 멈췄습니다", "워밍업 실패: boom",
         "check check check warning hollow"},
        {std::nullopt, 0.0, "초기화에 실패했습니다", "초기화 실패: boom", "hollow hollow hollow hollow hollow"},
    };
    for (const auto& c : cases) {
        FakeStartup source;
        source.set(StartupStage::error, c.failed, u"boom"_qs);
        StartupViewModel vm(&source);
        EXPECT_TRUE(vm.isError());
        EXPECT_NEAR(vm.barValue(), c.bar, 1e-9);
        EXPECT_EQ(vm.headline(), QString::fromUtf8(c.headline));
        EXPECT_EQ(vm.noticeText(), QString::fromUtf8(c.notice));
        EXPECT_EQ(icons(vm).join(u' '), QString::fromUtf8(c.rowIcons));
    }
}

TEST(StartupViewModel, LabelWeightsAndColours)
{
    FakeStartup source;
    source.set(StartupStage::error, StartupStage::engineLoad, u"x"_qs);
    StartupViewModel vm(&source);
    const auto rows = vm.rows();
    // Must stop the test on a wrong size, because the rows are indexed directly below.
    ASSERT_EQ(rows.size(), 5);
    // The fields are label, icon, bold and colour role. The current row is bold whether it failed
    // or is running; the finished row 0 is not.
    EXPECT_EQ(rows[2], (StartupRow{u"엔진 로드"_qs, u"warning"_qs, true, u"error"_qs}));
    EXPECT_EQ(rows[0].colorRole, u"secondary"_qs);
    EXPECT_FALSE(rows[0].bold);

    // The source moves on while the view model exists, so its rows must be worked out from the new
    // stage. The error colour must not linger.
    source.set(StartupStage::warmup);
    EXPECT_EQ(vm.rows()[3], (StartupRow{u"워밍업"_qs, u"spinner"_qs, true, u"normal"_qs}));
}

// The screen's rows: a list model with a role for each field, following the
// stages in place.
TEST(StartupViewModel, RowsModelFollowsTheStage)
{
    FakeStartup source;
    StartupViewModel vm(&source);
    // The pointer is taken once and read again after the stage changes, so the model has to be
    // updated and not replaced.
    const RowListModel* rows = vm.rowsModel();
    ASSERT_EQ(rows->rowCount(), 5);
    EXPECT_EQ(rows->value(0, "label").toString(), u"사전 점검"_qs);
    EXPECT_EQ(rows->value(0, "icon").toString(), u"spinner"_qs);
    EXPECT_TRUE(rows->value(0, "bold").toBool());
    EXPECT_EQ(rows->value(0, "colorRole").toString(), u"normal"_qs);
    source.set(StartupStage::error, StartupStage::engineLoad, u"x"_qs);
    // Compares the list model with the plain rows field by field, so a role that is missing or
    // wired to another field shows up.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows->value(i, "label").toString(), vm.rows()[i].label);
        EXPECT_EQ(rows->value(i, "icon").toString(), vm.rows()[i].icon);
        EXPECT_EQ(rows->value(i, "bold").toBool(), vm.rows()[i].bold);
        EXPECT_EQ(rows->value(i, "colorRole").toString(), vm.rows()[i].colorRole);
    }
    EXPECT_EQ(rows->value(2, "icon").toString(), u"warning"_qs);
}

TEST(StartupViewModel, RetryAndReselect)
{
    FakeStartup source;
    source.set(StartupStage::error, StartupStage::engineLoad, u"x"_qs);
    StartupViewModel vm(&source);
    vm.retry();
    vm.retry();  // joins the run in progress
    // Both calls reach the source, which counts each of them; the second doesn't disturb the run,
    // and the stage stays at preflight.
    EXPECT_EQ(source.starts, 2);
    EXPECT_EQ(source.stage(), StartupStage::preflight);
    vm.reselectModel();  // a run is in progress: nothing
    EXPECT_EQ(source.stage(), StartupStage::preflight);
    // Ends the run by hand and puts the source back in the error state. Reselecting has an effect
    // just when no run is in progress, so without this the last call would be ignored like the one
    // before.
    source.running_ = false;
    source.set(StartupStage::error, StartupStage::engineLoad, u"again"_qs);
    vm.reselectModel();
    EXPECT_EQ(source.stage(), StartupStage::needsOnboarding);
}
