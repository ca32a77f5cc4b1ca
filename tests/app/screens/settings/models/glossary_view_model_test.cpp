// The glossary dialog's view model over the real glossary store.

#include "app/screens/settings/models/glossary_view_model.h"
#include "app/speech/glossary_store.h"
#include "tests/app/database/db_test_support.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Runs the glossary dialog's view model over a real store in a temporary database, from adding,
// pasting and renaming terms to searching them and the texts that count them. Changes go through
// the view model to the store and come back by the watched list, so apply runs a change and waits
// until both hold the same terms. The fixture counts the calls of the refresh callback and
// collects the messages, which shows whether an action was carried out or refused. SetUp waits for
// the first change signal, so each test starts with a loaded list.
class GlossaryViewModelTest : public ::testing::Test {
protected:
    TempDb db;
    GlossaryStore store{*db};
    int refreshes = 0;
    QStringList messages;
    // Declared after the store and the database, so it is destroyed before them.
    std::unique_ptr<GlossaryViewModel> vm;

    void SetUp() override
    {
        vm = std::make_unique<GlossaryViewModel>(store, store.watchTerms(), [this]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        });
        QObject::connect(vm.get(), &GlossaryViewModel::message, [this](const QString& m) { messages << m; });
        QObject::connect(vm.get(), &GlossaryViewModel::changed, [this] { ++changes; });
        ASSERT_TRUE(waitUntil([this] { return changes > 0; }));
    }
    // Runs a store change and waits until the list has followed it.
    void apply(QCoro::Task<void> change)
    {
        runTask(std::move(change));
        // Read only after the change has finished, so this is the state the view model has to
        // reach.
        const std::vector<GlossaryTermRow> now = runTask(store.allTerms());
        ASSERT_TRUE(waitUntil([&] { return vm->terms() == now; }));
    }
    int changes = 0;
    QStringList shownTerms() const
    {
        QStringList out;
        for (const auto& r : vm->shownRows())
            out << r.term;
        return out;
    }
};

TEST_F(GlossaryViewModelTest, ADuplicateShowsTheSnackBarAndChangesNothing)
{
    // Forms are split at commas and line breaks. The repeated HBM 3E is kept once, and the blank
    // line and the term's own text are dropped, so two forms remain in the subtitle below.
    apply(vm->savingTerm({}, QStringLiteral(" HBM3E "), QStringLiteral("에이치비엠 쓰리이\nHBM 3E, HBM 3E\n\nHBM3E"),
                           QStringLiteral(" 3분기 양산 ")));
    apply(vm->savingTerm({}, QStringLiteral("TSV"), {}, {}));
    EXPECT_EQ(refreshes, 2);
    ASSERT_EQ(shownTerms(), (QStringList{"HBM3E", "TSV"}));
    EXPECT_EQ(vm->shownRows()[0].subtitle, QStringLiteral("잘못 받아 적는 형태: 에이치비엠 쓰리이, HBM 3E · 3분기 양산"));
    EXPECT_EQ(vm->shownRows()[1].subtitle, QString());

    // A new term with an existing text, and a rename onto another term.
    runTask(vm->savingTerm({}, QStringLiteral("TSV"), {}, {}));
    runTask(vm->savingTerm(vm->shownRows()[0].id, QStringLiteral("TSV"), {}, {}));
    EXPECT_EQ(messages, (QStringList{QStringLiteral("이미 있는 용어입니다: TSV"), QStringLiteral("이미 있는 용어입니다: TSV")}));
    EXPECT_EQ(refreshes, 2);
    // A refused change brings nothing to wait for, so events are run to give an unwanted change
    // time to appear.
    pumpEvents();
    EXPECT_EQ(shownTerms(), (QStringList{"HBM3E", "TSV"}));
    // Saving a term under its own text keeps its id.
    const QString id = vm->shownRows()[0].id;
    // A term's own text does not count as a duplicate of itself.
    apply(vm->savingTerm(id, QStringLiteral("HBM3E"), QStringLiteral("HBM 3E"), {}));
    EXPECT_EQ(vm->shownRows()[0].id, id);
}

TEST_F(GlossaryViewModelTest, TheCountLineTellsWhenMoreThan500TermsAreEnabled)
{
    QString lines;
    // The number is padded to three digits, giving term000 to term499: 500 different terms.
    for (int i = 0; i < 500; ++i)
        lines += QStringLiteral("term%1\n").arg(i, 3, 10, QLatin1Char('0'));
    apply(vm->pastingTerms(lines));
    EXPECT_EQ(vm->countText(), QStringLiteral("500개 · 켠 용어 500개"));
    // The 501st enabled term brings the added note that only the first 500 are boosted.
    apply(vm->pastingTerms(QStringLiteral("one more")));
    EXPECT_EQ(vm->countText(), QStringLiteral("501개 · 켠 용어 501개 (앞의 500개만 부스팅)"));
    // Switched off terms count among all terms, not among the enabled.
    apply(vm->togglingTerm(vm->shownRows()[0].id, false));
    // 501 - 1 = 500 enabled terms are within the limit again, so the note is gone.
    EXPECT_EQ(vm->countText(), QStringLiteral("501개 · 켠 용어 500개"));
    EXPECT_FALSE(vm->shownRows()[0].enabled);
}

TEST_F(GlossaryViewModelTest, PastingTheSameLineTwiceAddsItOnce)
{
    runTask(vm->pastingTerms(QStringLiteral("A | b, c")));
    runTask(vm->pastingTerms(QStringLiteral("A | b, c")));
    runTask(vm->pastingTerms(QStringLiteral("   ")));  // blank: ignored
    // The second paste adds nothing but still reports 0 terms and runs the refresh, which makes 2.
    // The blank paste does neither.
    EXPECT_EQ(messages, (QStringList{QStringLiteral("용어 1개를 넣었습니다"), QStringLiteral("용어 0개를 넣었습니다")}));
    EXPECT_EQ(refreshes, 2);
    ASSERT_TRUE(waitUntil([&] { return shownTerms() == QStringList{QStringLiteral("A")}; }));
}

TEST_F(GlossaryViewModelTest, SearchFiltersByTermAndFormsWhileTheCountsStayWhole)
{
    apply(vm->pastingTerms(QStringLiteral("HBM3E\n메모리 | HBM 3E\nTSV | 티에스브이")));
    // The search text is trimmed and its case ignored. HBM3E matches by its term and 메모리 by its
    // form HBM 3E, while TSV matches by neither.
    vm->setSearchText(QStringLiteral("  hbm "));
    EXPECT_EQ(shownTerms(), (QStringList{"HBM3E", "메모리"}));
    EXPECT_EQ(vm->countText(), QStringLiteral("3개 · 켠 용어 3개"));
    vm->setSearchText(QStringLiteral("없는 말"));
    EXPECT_TRUE(shownTerms().isEmpty());
    EXPECT_FALSE(vm->storeEmpty());  // an empty list, not the empty state
    vm->setSearchText(QString());
    EXPECT_EQ(shownTerms().size(), 3);
    apply(vm->removingTerm(vm->shownRows()[0].id));
    EXPECT_EQ(shownTerms().size(), 2);
}

TEST_F(GlossaryViewModelTest, TheSettingsRowNamesTheFirstSixTerms)
{
    // Without terms the row shows an example text instead of a count.
    EXPECT_TRUE(vm->summary().startsWith(QStringLiteral("사람 이름, 제품명")));
    apply(vm->pastingTerms(QStringLiteral("a1\na2\na3\na4\na5\na6")));
    // Exactly six terms fit without a mark; with the seventh the count goes up, the names stay the
    // same and an ellipsis follows.
    EXPECT_EQ(vm->summary(), QStringLiteral("6개: a1, a2, a3, a4, a5, a6"));
    apply(vm->pastingTerms(QStringLiteral("a7")));
    EXPECT_EQ(vm->summary(), QStringLiteral("7개: a1, a2, a3, a4, a5, a6 …"));
}

TEST(GlossaryFormsTest, FormsAreSplitTrimmedAndDeduplicated)
{
    // The pieces are b, c, b, two blanks and HBM3E. The repeat, the blanks and the term given as
    // second argument fall away, and the carriage return is trimmed from c.
    EXPECT_EQ(GlossaryViewModel::splitForms(QStringLiteral(" b ,c\r\nb\n\n, HBM3E "), QStringLiteral("HBM3E")),
              (QStringList{"b", "c"}));
    EXPECT_TRUE(GlossaryViewModel::splitForms(QStringLiteral(" , \n")).isEmpty());
}

}  // namespace
}  // namespace orv::test
