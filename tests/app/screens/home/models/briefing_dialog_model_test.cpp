// The briefing dialog's state and the briefing card's summary.

#include "app/screens/home/models/briefing_dialog_model.h"
#include "tests/app/screens/home/briefing_fakes.h"
#include "tests/support/run_task.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Builds the stored row behind every dialog and card here. Both columns default to nullopt, which
// stands for a meeting with nothing saved yet; the terms column holds a JSON array as text, not a
// list.
BriefingRow row(std::optional<QString> briefing = std::nullopt, std::optional<QString> terms = std::nullopt)
{
    return {QStringLiteral("m1"), std::move(briefing), std::move(terms)};
}

TEST(BriefingCard, SummaryByMaterialAndTerms)
{
    struct Case {
        std::optional<QString> material;
        QStringList terms;
        std::optional<QString> summary;
    };
    // Two more than the five terms a summary spells out, so the last case has to shorten the list.
    const QStringList seven{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs, u"f"_qs, u"g"_qs};
    // Whitespace-only material counts as none, so without terms it gives no summary at all. Once
    // there are terms they replace the material text in the summary. The number is the full count
    // even when the list is cut: seven terms give "7개" with a to e and then " …", while exactly
    // five get no ellipsis.
    const Case cases[] = {
        {std::nullopt, {}, std::nullopt},
        {u"  \n"_qs, {}, std::nullopt},
        {u"안건"_qs, {}, u"자료 있음"_qs},
        {std::nullopt, {u"HBM3E"_qs}, u"용어 1개: HBM3E"_qs},
        {u"x"_qs, seven.mid(0, 5), u"용어 5개: a, b, c, d, e"_qs},
        {u"x"_qs, seven, u"용어 7개: a, b, c, d, e …"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(briefingSummary(c.material, c.terms), c.summary) << c.terms.join(u',').toStdString();
}

TEST(BriefingCard, ReadsTheRowAndTakesTheSavedValues)
{
    FakeBriefingServices services;
    // Reading the column trims each term, drops empty ones and keeps the first of duplicates: "A",
    // " B ", "" and "A" become A and B, hence the count of 2.
    BriefingCardModel card(services, row(std::nullopt, u"[\"A\",\" B \",\"\",\"A\"]"_qs));
    EXPECT_FALSE(card.empty());
    EXPECT_EQ(card.summary(), u"용어 2개: A, B"_qs);

    BriefingCardModel blank(services, row());
    EXPECT_TRUE(blank.empty());
    // The spy has to exist before the save, because the signal is emitted while the save runs.
    QSignalSpy closed(&blank, &BriefingCardModel::dialogClosed);
    BriefingDialogModel* dialog = blank.openDialog();
    dialog->setText(u"안건: 수율"_qs);
    dialog->addTermsFromAnswer(u"HBM3E"_qs);
    // The card is not reloaded from a row afterwards; its new summary comes from the values the
    // dialog saved.
    EXPECT_TRUE(runTask(dialog->save()));
    EXPECT_EQ(blank.summary(), u"용어 1개: HBM3E"_qs);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toBool());
}

TEST(BriefingDialog, StartsFromTheRow)
{
    FakeBriefingServices services;
    BriefingDialogModel d(services, row(u"자료"_qs, u"[\"A\",\"B\"]"_qs));
    EXPECT_EQ(d.text(), u"자료"_qs);
    EXPECT_EQ(d.terms(), (QStringList{u"A"_qs, u"B"_qs}));
    EXPECT_EQ(d.termsHeading(), u"인식을 강화할 용어 2개"_qs);
    EXPECT_FALSE(d.busy());
    // Term text that is not valid JSON reads as an empty list, so a damaged column still lets the
    // dialog open.
    BriefingDialogModel empty(services, row(std::nullopt, u"not json"_qs));
    EXPECT_EQ(empty.text(), QString());
    EXPECT_TRUE(empty.terms().isEmpty());
}

TEST(BriefingDialog, AddAndRemoveTerms)
{
    struct Case {
        QStringList start;
        QString answer;
        QStringList expected;
    };
    // An answer is split at commas and line breaks, and each piece is trimmed. Known terms keep
    // their place and new ones go to the end: B plus "A, B\nA" gives B, A. Spaces inside a term
    // survive, and the empty piece between two commas is dropped.
    const Case cases[] = {
        {{u"B"_qs}, u"A, B\nA"_qs, {u"B"_qs, u"A"_qs}},
        {{u"B"_qs}, u"   "_qs, {u"B"_qs}},
        {{}, u"HBM3E, 오하린 과장,, 프로젝트 하늘"_qs, {u"HBM3E"_qs, u"오하린 과장"_qs, u"프로젝트 하늘"_qs}},
    };
    FakeBriefingServices services;
    for (const Case& c : cases) {
        BriefingDialogModel d(services, row());
        // The starting terms go in through the same call, so this step also covers adding to an
        // empty list.
        d.addTermsFromAnswer(c.start.join(u','));
        d.addTermsFromAnswer(c.answer);
        EXPECT_EQ(d.terms(), c.expected) << c.answer.toStdString();
    }
    BriefingDialogModel d(services, row(std::nullopt, u"[\"A\",\"B\",\"C\"]"_qs));
    d.removeTerm(u"B"_qs);
    EXPECT_EQ(d.terms(), (QStringList{u"A"_qs, u"C"_qs}));
    EXPECT_EQ(d.termsHeading(), u"인식을 강화할 용어 2개"_qs);
}

TEST(BriefingDialog, ExtractTermsShowsStatusAndMerges)
{
    FakeBriefingServices services;
    // TSV comes twice and HBM3E is already in the row, so a correct merge adds exactly one term.
    services.extracted = {u"TSV"_qs, u"HBM3E"_qs, u"TSV"_qs};
    BriefingDialogModel d(services, row(u"  HBM3E TSV  "_qs, u"[\"HBM3E\"]"_qs));
    // Holding the gate parks the extraction inside the fake service, which leaves time to look at
    // the busy state. The task starts running when it is called, so status and busy are already
    // set before runTask.
    services.extractGate.held = true;
    auto run = d.extractTerms();
    EXPECT_EQ(d.status(), u"AI가 용어를 뽑는 중…"_qs);
    EXPECT_TRUE(d.busy());
    services.extractGate.open();
    runTask(std::move(run));
    // The service gets the trimmed material, not the text as it stands in the row.
    EXPECT_EQ(services.extractCalls, QStringList{u"HBM3E TSV"_qs});
    EXPECT_EQ(d.terms(), (QStringList{u"HBM3E"_qs, u"TSV"_qs}));
    EXPECT_FALSE(d.busy());
    EXPECT_EQ(d.error(), QString());
}

TEST(BriefingDialog, ExtractTermsWithEmptyMaterialDoesNothing)
{
    FakeBriefingServices services;
    BriefingDialogModel d(services, row(u"   "_qs));
    // Material of spaces alone trims to nothing, so the model returns before it reaches the
    // service.
    runTask(d.extractTerms());
    EXPECT_TRUE(services.extractCalls.isEmpty());
}

TEST(BriefingDialog, ExtractFailureKeepsTermsAndShowsReason)
{
    FakeBriefingServices services;
    // The service's reason ends up in parentheses after the dialog's own message, and the terms
    // from the row stay as they were.
    services.extractError = u"LlmException: model not loaded"_qs;
    BriefingDialogModel d(services, row(u"자료"_qs, u"[\"A\"]"_qs));
    runTask(d.extractTerms());
    EXPECT_EQ(d.error(), u"용어를 뽑지 못했습니다 (LlmException: model not loaded)"_qs);
    EXPECT_EQ(d.terms(), QStringList{u"A"_qs});
    EXPECT_FALSE(d.busy());
}

TEST(BriefingDialog, ClosedWhileExtractingLeavesStateAlone)
{
    FakeBriefingServices services;
    BriefingDialogModel d(services, row(u"자료"_qs));
    services.extractGate.held = true;
    auto run = d.extractTerms();
    // Closing does not stop the pending extraction; it still resumes once the gate opens. Its
    // result must then be dropped, which shows in the empty terms and in the progress text that
    // nobody clears.
    d.cancel();
    services.extractGate.open();
    runTask(std::move(run));
    EXPECT_TRUE(d.terms().isEmpty());
    EXPECT_EQ(d.status(), u"AI가 용어를 뽑는 중…"_qs);
}

TEST(BriefingDialog, DestroyedWhileExtractingIsSafe)
{
    FakeBriefingServices services;
    auto d = std::make_unique<BriefingDialogModel>(services, row(u"자료"_qs));
    services.extractGate.held = true;
    auto run = d->extractTerms();
    // The suspended task outlives its model here, so after resuming it may not touch any member.
    // There is nothing to compare: the test passes by running to its end. The services are
    // declared first and are still alive at that point.
    d.reset();
    services.extractGate.open();
    runTask(std::move(run));
}

TEST(BriefingDialog, ImportReadsFilesReportsFailuresAndExtracts)
{
    FakeBriefingServices services;
    // The second path has no entry in documents, so reading it fails. Its backslashes also check
    // that the error names just the file, whatever the separator.
    services.picked = {u"/docs/agenda.txt"_qs, u"C:\\docs\\broken.pdf"_qs};
    services.documents[u"/docs/agenda.txt"_qs] = u"\n안건 1\f안건 2\n"_qs;
    BriefingDialogModel d(services, row(u"  개요  "_qs));
    runTask(d.importFiles());
    // The old text and the file's text are trimmed and joined by a blank line and a "## " heading
    // with the file name. The form feed between the two pages turns into a line break.
    EXPECT_EQ(d.text(), u"개요\n\n## agenda.txt\n안건 1\n안건 2"_qs);
    EXPECT_EQ(d.error(), u"읽지 못한 파일: broken.pdf"_qs);
    ASSERT_EQ(services.extractCalls.size(), 1);
    // Extraction sees the merged text, so it has to start after the import has updated the
    // material.
    EXPECT_EQ(services.extractCalls.at(0), d.text());
    EXPECT_EQ(d.terms(), (QStringList{u"HBM3E"_qs, u"TSV"_qs}));
    EXPECT_FALSE(d.busy());
}

TEST(BriefingDialog, ImportWithoutReadableFilesDoesNotExtract)
{
    FakeBriefingServices services;
    services.picked = {u"/a.bin"_qs, u"/b.bin"_qs};
    BriefingDialogModel d(services, row());
    runTask(d.importFiles());
    EXPECT_EQ(d.text(), QString());
    EXPECT_EQ(d.error(), u"읽지 못한 파일: a.bin, b.bin"_qs);
    EXPECT_TRUE(services.extractCalls.isEmpty());

    // An empty pick, as when the file chooser is dismissed, changes nothing and is not an error.
    services.picked.clear();
    BriefingDialogModel none(services, row(u"x"_qs));
    runTask(none.importFiles());
    EXPECT_EQ(none.text(), u"x"_qs);
    EXPECT_EQ(none.error(), QString());
}

TEST(BriefingDialog, LongMaterialIsCutOnImportAndSave)
{
    FakeBriefingServices services;
    services.picked = {u"/big.txt"_qs};
    // The 20000 limit covers the whole material, including the heading added on import, and the
    // extraction receives the cut text as well.
    services.documents[u"/big.txt"_qs] = QString(30000, u'가');
    BriefingDialogModel d(services, row());
    runTask(d.importFiles());
    EXPECT_EQ(d.text().size(), 20000);
    ASSERT_EQ(services.extractCalls.size(), 1);
    EXPECT_EQ(services.extractCalls.at(0).size(), 20000);

    BriefingDialogModel typed(services, row());
    // Typed text never passes through an import, so the save has to apply the same limit itself.
    typed.setText(QString(25000, u'x'));
    EXPECT_TRUE(runTask(typed.save()));
    ASSERT_TRUE(services.savedMaterial);
    EXPECT_EQ(services.savedMaterial->size(), 20000);
}

TEST(BriefingDialog, SaveFillsTermsFromMaterialOnlyWhenThereAreNone)
{
    struct Case {
        QString text;
        QString startTerms;
        std::optional<QString> material;
        std::optional<QStringList> terms;
        int mines;
    };
    // Terms are mined only when there is material and no term: the first case stores "mined", the
    // second keeps A without a call. Blank material is stored as nullopt rather than an empty
    // string, and so is an empty term list. The last case shows that terms are saved even without
    // material.
    const Case cases[] = {
        {u"  HBM3E 회의  "_qs, u"[]"_qs, u"HBM3E 회의"_qs, QStringList{u"mined"_qs}, 1},
        {u"HBM3E 회의"_qs, u"[\"A\"]"_qs, u"HBM3E 회의"_qs, QStringList{u"A"_qs}, 0},
        {u"   "_qs, u"[]"_qs, std::nullopt, std::nullopt, 0},
        {u""_qs, u"[\"A\"]"_qs, std::nullopt, QStringList{u"A"_qs}, 0},
    };
    for (const Case& c : cases) {
        // New services for each case, since the call counts and saved values would otherwise carry
        // over.
        FakeBriefingServices services;
        BriefingDialogModel d(services, row(u"old"_qs, c.startTerms));
        d.setText(c.text);
        QSignalSpy finished(&d, &BriefingDialogModel::finished);
        EXPECT_TRUE(runTask(d.save()));
        EXPECT_EQ(services.savedMaterial, c.material) << c.text.toStdString();
        EXPECT_EQ(services.savedTerms, c.terms) << c.text.toStdString();
        EXPECT_EQ(services.mineCalls.size(), c.mines);
        EXPECT_EQ(services.refreshes, 1);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_TRUE(finished.at(0).at(0).toBool());
        EXPECT_FALSE(d.isOpen());
    }
}

TEST(BriefingDialog, SaveFailureKeepsTheDialogOpen)
{
    FakeBriefingServices services;
    services.saveError = u"DatabaseException: disk full"_qs;
    BriefingDialogModel d(services, row());
    d.setText(u"자료"_qs);
    QSignalSpy finished(&d, &BriefingDialogModel::finished);
    EXPECT_FALSE(runTask(d.save()));
    EXPECT_TRUE(d.isOpen());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(d.error(), u"저장하지 못했습니다 (DatabaseException: disk full)"_qs);
    // The hotwords are refreshed only after a successful write, and the dialog stays open so the
    // typed text is not lost.
    EXPECT_EQ(services.refreshes, 0);
}

TEST(BriefingDialog, HotwordRefreshFailureStillReportsTheSave)
{
    FakeBriefingServices services;
    // The values are already stored when the refresh runs, so its failure must not turn the answer
    // into false or keep the dialog open.
    services.refreshError = u"recogniser gone"_qs;
    BriefingDialogModel d(services, row());
    d.setText(u"자료"_qs);
    EXPECT_TRUE(runTask(d.save()));
    EXPECT_FALSE(d.isOpen());
}

TEST(BriefingDialog, BusyBlocksSaveAndImportButNotTerms)
{
    FakeBriefingServices services;
    services.picked = {u"/a.txt"_qs};
    services.documents[u"/a.txt"_qs] = u"a"_qs;
    BriefingDialogModel d(services, row(u"자료"_qs));
    services.extractGate.held = true;
    auto run = d.extractTerms();
    // Save and import give up at once while busy instead of waiting. If either waited for the held
    // gate, this test would hang.
    EXPECT_FALSE(runTask(d.save()));
    runTask(d.importFiles());
    EXPECT_EQ(d.text(), u"자료"_qs);
    d.addTermsFromAnswer(u"X"_qs);
    d.removeTerm(u"X"_qs);
    // Terms edited during the extraction are kept. The result is merged into the list as it is at
    // the end, so Y stands before HBM3E and TSV.
    d.addTermsFromAnswer(u"Y"_qs);
    EXPECT_EQ(services.saves, 0);
    services.extractGate.open();
    runTask(std::move(run));
    EXPECT_EQ(d.terms(), (QStringList{u"Y"_qs, u"HBM3E"_qs, u"TSV"_qs}));
}

TEST(BriefingDialog, CancelAnswersFalseOnceAndStoresNothing)
{
    FakeBriefingServices services;
    BriefingDialogModel d(services, row());
    QSignalSpy finished(&d, &BriefingDialogModel::finished);
    d.setText(u"자료"_qs);
    d.cancel();
    // The second cancel finds the dialog closed and emits nothing, so the owner gets a single
    // answer. A save after closing is refused for the same reason.
    d.cancel();
    EXPECT_FALSE(runTask(d.save()));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(services.saves, 0);
}

}  // namespace
