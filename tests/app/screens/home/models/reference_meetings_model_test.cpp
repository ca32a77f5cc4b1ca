// The reference meetings card and its picker.

#include "app/database/meeting_titles.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/home/models/reference_meetings_model.h"
#include "tests/app/screens/home/briefing_fakes.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Local time, and the same minute that the title "회의 2026-03-05 09:07" names. That match lets the
// title be recognised as a default one and shown in another form.
const int64_t kMarch5 = QDateTime(QDate(2026, 3, 5), QTime(9, 7)).toMSecsSinceEpoch();

RelatedMeeting meeting(const QString& id, const QString& title, QStringList keywords = {},
                       std::optional<QString> brief = std::nullopt)
{
    return {id, title, kMarch5, std::move(brief), std::move(keywords)};
}

// Participants and terms are JSON arrays kept as text, and the last field is the material, two
// characters long. The signature test relies on that length.
ReferenceMeetingRow row() { return {u"m0"_qs, u"[\"오하린\"]"_qs, u"[\"HBM3E\"]"_qs, u"자료"_qs}; }

// Offers three meetings, of which c has a default title. Nothing is pinned for m0 at first, so a
// card starts with the automatic list of a and c unless a test pins something before creating it.
struct ReferenceFixture : ::testing::Test {
    FakeMeetingMemory memory;
    void SetUp() override
    {
        memory.meetings[u"a"_qs] = meeting(u"a"_qs, u"수율 점검"_qs);
        memory.meetings[u"b"_qs] = meeting(u"b"_qs, u"TSV 일정"_qs);
        memory.meetings[u"c"_qs] = meeting(u"c"_qs, u"회의 2026-03-05 09:07"_qs);
        memory.related = {memory.meetings[u"a"_qs], memory.meetings[u"c"_qs]};
        memory.suggestions = memory.meetings.values().toVector();
    }
};

// No value means still loading, whoever made the choice, while an empty list means loaded with
// nothing found. The chosen flag then picks between the automatic and the pinned wording.
TEST(ReferenceSummary, TextsByState)
{
    const auto a = meeting(u"a"_qs, u"수율 점검"_qs);
    const auto dflt = meeting(u"c"_qs, u"회의 2026-03-05 09:07"_qs);
    const QString dfltTitle = displayMeetingTitle(dflt.title, QDateTime::fromMSecsSinceEpoch(dflt.startedAt));
    struct Case {
        std::optional<QVector<RelatedMeeting>> meetings;
        bool chosen;
        QString text;
    };
    const Case cases[] = {
        {std::nullopt, false, u"찾는 중…"_qs},
        {std::nullopt, true, u"찾는 중…"_qs},
        {QVector<RelatedMeeting>{}, false, u"참조할 지난 회의가 없습니다"_qs},
        {QVector<RelatedMeeting>{}, true, u"고른 회의가 없습니다"_qs},
        {QVector<RelatedMeeting>{a}, false, u"자동 (비슷한 회의) 1개: 수율 점검"_qs},
        {QVector<RelatedMeeting>{a, dflt}, true, u"고른 회의 2개: 수율 점검, "_qs + dfltTitle},
    };
    for (const Case& c : cases)
        EXPECT_EQ(referenceSummary(c.meetings, c.chosen), c.text);
    // Guards the last case above: if the shown title equalled the stored one, that case would pass
    // even without any conversion.
    EXPECT_NE(dfltTitle, dflt.title);
}

// The signature joins the id, participants, terms, material length and counter with bars. For the
// base row and counter 3 it ends in "|2|3", as the material has two characters. Absent texts
// become empty fields and length 0.
TEST(ReferenceSignature, DependsOnParticipantsTermsMaterialLengthAndCounter)
{
    const ReferenceMeetingRow base = row();
    EXPECT_EQ(referenceSignature(base, 3), u"m0|[\"오하린\"]|[\"HBM3E\"]|2|3"_qs);
    EXPECT_EQ(referenceSignature({u"m0"_qs, std::nullopt, std::nullopt, std::nullopt}, 0), u"m0|||0|0"_qs);
    struct Case {
        ReferenceMeetingRow changed;
        int counter;
        bool reloads;
    };
    // The material counts by its length alone, so replacing it with another two-character text
    // causes no reload, while a longer one does.
    const Case cases[] = {
        {{u"m0"_qs, u"[\"서도윤\"]"_qs, base.briefTerms, base.briefing}, 0, true},
        {{u"m0"_qs, base.participants, u"[]"_qs, base.briefing}, 0, true},
        {{u"m0"_qs, base.participants, base.briefTerms, u"자료 더"_qs}, 0, true},
        {{u"m0"_qs, base.participants, base.briefTerms, u"다른"_qs}, 0, false},  // same length
        {base, 1, true},
    };
    // Compares with the base row at counter 0, so the last case differs by the counter alone.
    for (const Case& c : cases)
        EXPECT_EQ(referenceSignature(c.changed, c.counter) != referenceSignature(base, 0), c.reloads)
            << referenceSignature(c.changed, c.counter).toStdString();
}

TEST_F(ReferenceFixture, CardLoadsAutomaticThenPinnedChoice)
{
    // The gate is closed before the card exists because the constructor starts the first load.
    // Otherwise the loading text could be gone before it is checked.
    memory.loadGate.held = true;
    ReferenceMeetingsCardModel card(memory, row());
    EXPECT_EQ(card.summary(), u"찾는 중…"_qs);
    memory.loadGate.open();
    ASSERT_TRUE(waitUntil([&] { return !card.loading(); }));
    // Compares just the start, since the second meeting is c and its default title is shown in
    // converted form.
    EXPECT_TRUE(card.summary().startsWith(u"자동 (비슷한 회의) 2개: 수율 점검, "_qs)) << card.summary().toStdString();

    runTask(card.applyChoice({u"b"_qs}));
    // Running the task isn't enough: the card loads its list again afterwards, so the test waits
    // for the text to change.
    ASSERT_TRUE(waitUntil([&] { return card.summary() == u"고른 회의 1개: TSV 일정"_qs; }));
    EXPECT_EQ(memory.refreshes, 1);

    // An empty choice removes the pin and brings back the automatic list.
    runTask(card.applyChoice({}));
    ASSERT_TRUE(waitUntil([&] { return card.summary().startsWith(u"자동 (비슷한 회의) 2개"_qs); }))
        << card.summary().toStdString();
    // Removing the pin is stored as an empty list, not skipped.
    EXPECT_EQ(memory.stored.last(), QStringList());
}

TEST_F(ReferenceFixture, PinnedMeetingsThatAreGoneShowNone)
{
    // The pinned id matches none of the fixture's meetings. The card must say that the chosen
    // meetings are gone and not fall back to the related ones, which are still available here.
    memory.pinned[u"m0"_qs] = {u"deleted"_qs};
    ReferenceMeetingsCardModel card(memory, row());
    ASSERT_TRUE(waitUntil([&] { return !card.loading(); }));
    EXPECT_EQ(card.summary(), u"고른 회의가 없습니다"_qs);
    memory.pinned.clear();
    memory.related.clear();
    // Clearing the fake's data doesn't notify the card. The bump raises the counter, which changes
    // the signature and makes the card load again, now in automatic mode with nothing related.
    memory.bump();
    ASSERT_TRUE(waitUntil([&] { return card.summary() == u"참조할 지난 회의가 없습니다"_qs; }));
}

// The constructor makes load 1. An equal row and one whose material has the same length add none,
// a second participant makes it 2, and a counter bump makes it 3. The counts are read without
// waiting, so a load has to be counted when it starts.
TEST_F(ReferenceFixture, CardReloadsOnlyWhenTheSignatureChanges)
{
    ReferenceMeetingsCardModel card(memory, row());
    EXPECT_EQ(card.loads(), 1);
    card.setRow(row());
    ReferenceMeetingRow sameLength = row();
    sameLength.briefing = u"다른"_qs;
    card.setRow(sameLength);
    EXPECT_EQ(card.loads(), 1);
    ReferenceMeetingRow more = row();
    more.participants = u"[\"오하린\",\"서도윤\"]"_qs;
    card.setRow(more);
    EXPECT_EQ(card.loads(), 2);
    memory.bump();
    EXPECT_EQ(card.loads(), 3);
}

// Two loads overlap: the first starts with nothing pinned, the second after b is pinned. Whatever
// order they finish in, the card must end with the result of the newer one.
TEST_F(ReferenceFixture, StaleLoadDoesNotOverwriteANewerOne)
{
    memory.loadGate.held = true;
    ReferenceMeetingsCardModel card(memory, row());
    memory.pinned[u"m0"_qs] = {u"b"_qs};
    memory.bump();  // second load, also held
    memory.loadGate.open();
    ASSERT_TRUE(waitUntil([&] { return !card.loading(); }));
    // Gives the older load time to finish after the card has stopped loading, as a late overwrite
    // would otherwise go unseen.
    QTest::qWait(20);
    EXPECT_EQ(card.summary(), u"고른 회의 1개: TSV 일정"_qs);
}

// The choice is stored before the refresh runs, so a failed refresh neither undoes the pin nor
// holds back the signal that the choice was applied.
TEST_F(ReferenceFixture, RefreshFailureKeepsTheStoredChoice)
{
    memory.failRefresh = true;
    ReferenceMeetingsCardModel card(memory, row());
    QSignalSpy applied(&card, &ReferenceMeetingsCardModel::choiceApplied);
    runTask(card.applyChoice({u"a"_qs}));
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(memory.pinned.value(u"m0"_qs), QStringList{u"a"_qs});
}

// Follows the picker's selection from loading to the answer. Until the pinned ids are read, saving
// is off and toggles are dropped, since a toggle made then would act on a selection that isn't
// known yet.
TEST_F(ReferenceFixture, PickerSelectionAndSaveLabel)
{
    memory.pinned[u"m0"_qs] = {u"c"_qs};
    memory.loadGate.held = true;
    ReferenceMeetingsPickerModel picker(memory, u"m0"_qs);
    auto load = picker.load(QDateTime::fromMSecsSinceEpoch(kMarch5).addDays(1));
    EXPECT_TRUE(picker.loading());
    EXPECT_FALSE(picker.saveEnabled());
    picker.toggle(u"a"_qs);  // ignored until the pinned ids are read
    memory.loadGate.open();
    runTask(std::move(load));
    EXPECT_FALSE(picker.loading());
    EXPECT_TRUE(picker.saveEnabled());
    // Just c, the pinned id. The early toggle of a left no trace.
    EXPECT_EQ(picker.selected(), QStringList{u"c"_qs});
    EXPECT_EQ(picker.saveLabel(), u"1개 참조"_qs);

    picker.toggle(u"a"_qs);
    picker.toggle(u"b"_qs);
    EXPECT_EQ(picker.saveLabel(), u"3개 참조"_qs);
    EXPECT_TRUE(picker.isSelected(u"b"_qs));
    // Toggling all three off empties the selection, and the label changes to the automatic form
    // because saving an empty choice means no pin.
    for (const QString& id : {u"c"_qs, u"a"_qs, u"b"_qs})
        picker.toggle(id);
    EXPECT_EQ(picker.saveLabel(), u"저장 (자동)"_qs);
    // The selection keeps the order of the toggles. c was removed above and is added back after b,
    // so the answer is b, c.
    picker.toggle(u"b"_qs);
    picker.toggle(u"c"_qs);

    QSignalSpy answered(&picker, &ReferenceMeetingsPickerModel::answered);
    picker.save();
    // A picker answers once; the second save must not send the choice again.
    picker.save();
    ASSERT_EQ(answered.count(), 1);
    EXPECT_EQ(answered.at(0).at(0).toStringList(), (QStringList{u"b"_qs, u"c"_qs}));
}

// One candidate with a default title, a brief padded with spaces and ten keywords shows each
// conversion: the title is reformatted, the brief is trimmed and the keywords are cut to k0 to k7.
TEST_F(ReferenceFixture, PickerRowsCarryTitleDateBriefAndEightKeywords)
{
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << u"k"_qs + QString::number(i);
    memory.suggestions = {meeting(u"x"_qs, u"회의 2026-03-05 09:07"_qs, ten, u"  요약입니다  "_qs)};
    ReferenceMeetingsPickerModel picker(memory, u"m0"_qs);
    // The same time goes to the picker and to the expected label, because the label depends on the
    // current day as well as on the meeting's.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(kMarch5).addDays(1);
    runTask(picker.load(now));
    // As the picker's rows read them: the candidates' list model.
    const RowListModel* rows = picker.candidatesModel();
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->value(0, "meetingId").toString(), u"x"_qs);
    EXPECT_EQ(rows->value(0, "title").toString(),
              displayMeetingTitle(u"회의 2026-03-05 09:07"_qs, QDateTime::fromMSecsSinceEpoch(kMarch5)));
    EXPECT_EQ(rows->value(0, "when").toString(), formatDateTimeLabel(QDateTime::fromMSecsSinceEpoch(kMarch5), now));
    EXPECT_EQ(rows->value(0, "brief").toString(), u"요약입니다"_qs);
    EXPECT_EQ(rows->value(0, "keywords").toStringList(), ten.mid(0, 8));
    // The check mark follows the selection.
    EXPECT_FALSE(rows->value(0, "selected").toBool());
    // The same model pointer is read before and after, so the check mark must change in the
    // existing list and not only in a newly built one.
    picker.toggle(u"x"_qs);
    EXPECT_TRUE(rows->value(0, "selected").toBool());
    EXPECT_TRUE(picker.candidates().at(0).selected);
    picker.toggle(u"x"_qs);
    EXPECT_FALSE(rows->value(0, "selected").toBool());
}

// Runs the picker as the card opens it. Cancelling leaves the stored pin untouched, while choosing
// automatic stores an empty choice.
TEST_F(ReferenceFixture, PickerAnswersAutomaticOrNothing)
{
    memory.pinned[u"m0"_qs] = {u"a"_qs};
    ReferenceMeetingsCardModel card(memory, row());
    ASSERT_TRUE(waitUntil([&] { return !card.loading(); }));

    ReferenceMeetingsPickerModel* cancelled = card.choose();
    ASSERT_TRUE(waitUntil([&] { return !cancelled->loading(); }));
    cancelled->cancel();
    // Storing happens asynchronously, so a short wait is needed before the empty list proves that
    // cancelling wrote nothing.
    QTest::qWait(10);
    EXPECT_TRUE(memory.stored.isEmpty());

    ReferenceMeetingsPickerModel* picker = card.choose();
    ASSERT_TRUE(waitUntil([&] { return !picker->loading(); }));
    picker->chooseAutomatic();
    ASSERT_TRUE(waitUntil([&] { return memory.refreshes == 1; }));
    // Exactly one write over both pickers, and it is the empty list that removes the pin on a.
    EXPECT_EQ(memory.stored, QVector<QStringList>{QStringList()});
    ASSERT_TRUE(waitUntil([&] { return card.summary().startsWith(u"자동 (비슷한 회의)"_qs); }));
}

}  // namespace
