// The briefing and reference meeting cards on the live meeting screen,
// driven through their controls in an offscreen window.

#include "tests/support/quick_items.h"
#include "app/screens/home/models/briefing_dialog_model.h"
#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/home/models/reference_meetings_model.h"
#include "tests/app/screens/home/briefing_fakes.h"
#include "tests/app/screens/home/fakes.h"
#include "tests/app/screens/home/quick_harness.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QStyleHints>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Drives the briefing and reference cards of LiveMeetingScreen by object name, with fakes behind
// the models, so a test can compare what the controls show with what reached the fakes. The
// fixture seeds a recording meeting, builds both card models over the fakes and hands them to the
// screen as QObject pointers wrapped in QVariant. Clicks enter through the window and their
// effects may land in a later event loop turn, so each test polls with waitUntil before it reads a
// text, a counter or a closed dialog. The fixture owns the models for as long as the screen is
// bound to them.
QVariant obj(QObject* o) { return QVariant::fromValue(o); }

// Member order matters: the models refer to the fakes declared above them, and the harness comes
// last so that the window is destroyed before the models its QML reads.
struct CardsFixture : ::testing::Test {
    FakeMeeting meeting;
    MeetingViewModel vm{&meeting};
    LiveTranscriptModel lines{u"m1"_qs};
    LivePartialsModel partials{&meeting};
    FakeBriefingServices services;
    FakeMeetingMemory memory;
    // Built in SetUp rather than inline, because the fakes must be seeded first.
    std::unique_ptr<BriefingCardModel> briefing;
    std::unique_ptr<ReferenceMeetingsCardModel> references;
    ScreenHarness harness{1100, 800};

    void SetUp() override
    {
        meeting.meetingId_ = u"m1"_qs;
        meeting.phase_ = MeetingPhase::recording;
        const int64_t at = QDateTime(QDate(2026, 3, 5), QTime(14, 0)).toMSecsSinceEpoch();
        memory.meetings[u"a"_qs] = {u"a"_qs, u"수율 점검"_qs, at, u"수율 개선안 정리"_qs, {u"수율"_qs}};
        memory.meetings[u"b"_qs] = {u"b"_qs, u"TSV 일정"_qs, at, std::nullopt, {}};
        // The automatic match holds one meeting while the picker offers two, so the card's count
        // of 1 cannot come from the suggestions.
        memory.related = {memory.meetings[u"a"_qs]};
        memory.suggestions = {memory.meetings[u"a"_qs], memory.meetings[u"b"_qs]};
        // A row with neither optional value is a meeting without stored material, which is why the
        // button first reads "회의 자료 올리기" and not "편집".
        briefing = std::make_unique<BriefingCardModel>(services, BriefingRow{u"m1"_qs, std::nullopt, std::nullopt});
        references = std::make_unique<ReferenceMeetingsCardModel>(
            memory, ReferenceMeetingRow{u"m1"_qs, std::nullopt, std::nullopt, std::nullopt});
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use the
        // loaded screen without checking it again.
        ASSERT_TRUE(harness.load(u"LiveMeetingScreen"_qs,
                                 {{u"meeting"_qs, obj(&vm)}, {u"lines"_qs, obj(&lines)},
                                  {u"partials"_qs, obj(&partials)}, {u"title"_qs, u"주간 회의"_qs},
                                  {u"briefingCard"_qs, obj(briefing.get())},
                                  {u"referencesCard"_qs, obj(references.get())},
                                  {u"notices"_qs, QVariant::fromValue<QObject*>(nullptr)}}))
            << harness.errors().join(u'\n').toStdString();
    }
    // Popups live in the window's overlay, outside the screen's own tree.
    QQuickItem* find(const QString& name) { return ScreenHarness::find(harness.view().contentItem(), name, true); }
    // True means that the item was found and a press was sent to its centre, not that the control
    // reacted: a disabled button gives true as well.
    bool click(const QString& name)
    {
        QQuickItem* item = find(name);
        if (!item)
            return false;
        clickCenter(&harness.view(), item);
        // Keeps the next click from reading as a double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
        return true;
    }
    // A missing item reads as an empty string, so this can be polled before the item exists.
    QString text(const QString& name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
};

TEST_F(CardsFixture, BriefingDialogAddsATermAndSaves)
{
    ASSERT_TRUE(click(u"briefing-open"_qs));
    ASSERT_TRUE(waitUntil([&] { return find(u"briefing-text"_qs) != nullptr; }));
    find(u"briefing-text"_qs)->setProperty("text", u"안건: 수율 개선안"_qs);

    ASSERT_TRUE(click(u"briefing-add-term"_qs));
    ASSERT_TRUE(waitUntil([&] { return find(u"name-field"_qs) != nullptr; }));
    // One entry with a comma becomes two terms: "HBM3E, TSV" yields the HBM3E and TSV chips
    // checked below.
    find(u"name-field"_qs)->setProperty("text", u"HBM3E, TSV"_qs);
    ASSERT_TRUE(click(u"name-save"_qs));
    ASSERT_TRUE(waitUntil([&] { return find(u"briefing-term-TSV"_qs) != nullptr; }));
    EXPECT_TRUE(find(u"briefing-term-HBM3E"_qs));

    ASSERT_TRUE(click(u"briefing-term-remove-TSV"_qs));
    ASSERT_TRUE(waitUntil([&] { return find(u"briefing-term-TSV"_qs) == nullptr; }));

    ASSERT_TRUE(click(u"briefing-save"_qs));
    // Waits for the store and the closing together, so the test does not depend on which comes
    // first.
    ASSERT_TRUE(waitUntil([&] { return services.saves == 1 && find(u"briefing-text"_qs) == nullptr; }));
    EXPECT_EQ(services.savedMaterial, u"안건: 수율 개선안"_qs);
    // TSV was removed before saving, so the stored list holds the one remaining term.
    EXPECT_EQ(services.savedTerms, QStringList{u"HBM3E"_qs});
    EXPECT_EQ(services.refreshes, 1);
    ASSERT_TRUE(waitUntil([&] { return text(u"briefing-summary"_qs) == u"용어 1개: HBM3E"_qs; }));
    EXPECT_EQ(text(u"briefing-open"_qs), u"편집"_qs);
}

TEST_F(CardsFixture, BriefingButtonsWaitWhileExtracting)
{
    ASSERT_TRUE(click(u"briefing-open"_qs));
    ASSERT_TRUE(waitUntil([&] { return find(u"briefing-text"_qs) != nullptr; }));
    find(u"briefing-text"_qs)->setProperty("text", u"HBM3E TSV"_qs);
    // Held before the click, so the extraction stays pending and the busy state can be inspected
    // without a race.
    services.extractGate.held = true;
    ASSERT_TRUE(click(u"briefing-extract"_qs));
    ASSERT_TRUE(waitUntil([&] { return text(u"briefing-status"_qs) == u"AI가 용어를 뽑는 중…"_qs; }));
    EXPECT_FALSE(find(u"briefing-save"_qs)->isEnabled());
    EXPECT_FALSE(find(u"briefing-file"_qs)->isEnabled());
    // Terms can still be added by hand during extraction; saving and choosing a file have to wait.
    EXPECT_TRUE(find(u"briefing-add-term"_qs)->isEnabled());
    services.extractGate.open();
    ASSERT_TRUE(waitUntil([&] { return find(u"briefing-term-HBM3E"_qs) != nullptr; }));
    // Read without another wait, so the busy state must be over by the time the new term shows.
    EXPECT_TRUE(find(u"briefing-save"_qs)->isEnabled());

    // Cancelling stores nothing.
    ASSERT_TRUE(click(u"briefing-cancel"_qs));
    ASSERT_TRUE(waitUntil([&] { return find(u"briefing-text"_qs) == nullptr; }));
    EXPECT_EQ(services.saves, 0);
    EXPECT_TRUE(find(u"briefing-open"_qs));
    EXPECT_EQ(text(u"briefing-open"_qs), u"회의 자료 올리기"_qs);
}

TEST_F(CardsFixture, PickingReferenceMeetings)
{
    ASSERT_TRUE(waitUntil([&] { return text(u"related-summary"_qs) == u"자동 (비슷한 회의) 1개: 수율 점검"_qs; }))
        << text(u"related-summary"_qs).toStdString();
    ASSERT_TRUE(click(u"related-pick"_qs));
    ASSERT_TRUE(waitUntil([&] { return find(u"reference-b"_qs) != nullptr; }));
    // With nothing picked, the save button announces the automatic choice instead of a count.
    EXPECT_EQ(text(u"reference-save"_qs), u"저장 (자동)"_qs);
    ASSERT_TRUE(click(u"reference-b"_qs));
    ASSERT_TRUE(click(u"reference-a"_qs));
    ASSERT_TRUE(waitUntil([&] { return text(u"reference-save"_qs) == u"2개 참조"_qs; }))
        << text(u"reference-save"_qs).toStdString();
    EXPECT_TRUE(find(u"reference-b"_qs)->property("checked").toBool());
    // A second click takes the meeting out again, and the count drops from 2 to 1.
    ASSERT_TRUE(click(u"reference-a"_qs));
    ASSERT_TRUE(waitUntil([&] { return text(u"reference-save"_qs) == u"1개 참조"_qs; }));
    EXPECT_FALSE(find(u"reference-a"_qs)->property("checked").toBool());

    ASSERT_TRUE(click(u"reference-save"_qs));
    ASSERT_TRUE(waitUntil([&] { return memory.refreshes == 1; }));
    // Compares the whole history of writes: one write, holding b alone.
    EXPECT_EQ(memory.stored, QVector<QStringList>{QStringList{u"b"_qs}});
    ASSERT_TRUE(waitUntil([&] { return text(u"related-summary"_qs) == u"고른 회의 1개: TSV 일정"_qs; }));
    EXPECT_FALSE(find(u"reference-b"_qs));  // the picker has closed

    // "자동으로" removes the pinned choice again.
    ASSERT_TRUE(click(u"related-pick"_qs));
    // The reopened picker starts from the pinned choice, hence a count of 1 before anything is
    // clicked.
    ASSERT_TRUE(waitUntil([&] { return text(u"reference-save"_qs) == u"1개 참조"_qs; }));
    ASSERT_TRUE(click(u"reference-auto"_qs));
    ASSERT_TRUE(waitUntil([&] { return text(u"related-summary"_qs).startsWith(u"자동 (비슷한 회의)"_qs); }));
    // Going back to automatic is stored as an empty list.
    EXPECT_EQ(memory.stored.last(), QStringList());
}

}  // namespace
