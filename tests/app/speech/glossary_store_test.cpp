/*
 * Runs the glossary store against a temporary database, so the rules for saving, importing and
 * reading back are checked through real rows. A save without an id creates a term and a save with
 * one updates it; the term text has to stay unique either way. Imports extend rows in place, and
 * the readers for enabled terms and misreads leave switched-off rows out. The last test covers how
 * the saved settings and the word list become the normaliser's options.
 */
#include "app/database/app_settings.h"
#include "app/speech/glossary_store.h"
#include "app/speech/korean_normalizer.h"
#include "tests/support/run_task.h"
#include "tests/app/database/db_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orv {
namespace {

using test::runTask;

// The store works on the database it is given by reference, so the database is declared first and
// destroyed last.
class GlossaryStoreTest : public ::testing::Test {
protected:
    test::TempDb db;
    GlossaryStore store{*db};

    // Call this only while the table holds exactly one row; it stands for the whole content, so it
    // also proves that a save or an import did not add a second one.
    GlossaryTermRow only()
    {
        const auto rows = runTask(store.allTerms());
        EXPECT_EQ(rows.size(), 1u);
        return rows.front();
    }
};

TEST_F(GlossaryStoreTest, SaveTrimsRefusesDuplicatesAndKeepsCreationTime)
{
    // Term, misreads and memo are all trimmed before storing. Of the four misreads one remains:
    // the empty one, the term itself and the repeat are dropped.
    const QString id = runTask(store.saveTerm({QStringLiteral("  에이치비엠 "), QString(), QStringLiteral("HBM3E"),
                                               QStringLiteral("에이치비엠")},
                                              QStringLiteral("  HBM3E "), std::nullopt, QStringLiteral(" 메모 ")));
    GlossaryTermRow row = only();
    EXPECT_EQ(row.id(), id);
    EXPECT_EQ(row.term(), QStringLiteral("HBM3E"));
    EXPECT_EQ(row.misreads(), QStringLiteral("에이치비엠"));
    EXPECT_EQ(row.memo(), QStringLiteral("메모"));
    EXPECT_TRUE(row.enabled());
    EXPECT_EQ(QUuid::fromString(id).version(), QUuid::Random);

    try {
        // The first save stored the term trimmed, so the plain spelling already collides with it.
        runTask(store.saveTerm({}, QStringLiteral("HBM3E")));
        FAIL() << "duplicate accepted";
    } catch (const DuplicateGlossaryTermException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("이미 있는 용어입니다: HBM3E"));
        EXPECT_EQ(e.term(), QStringLiteral("HBM3E"));
    }
    // Passing an id does not get round the uniqueness rule: the term belongs to a row with a
    // different id, so the save is refused.
    EXPECT_THROW(runTask(store.saveTerm({}, QStringLiteral("HBM3E"), QStringLiteral("other-id"))),
                 DuplicateGlossaryTermException);
    try {
        // Spaces alone trim to nothing, which is reported as a bad argument and not as a
        // duplicate.
        runTask(store.saveTerm({}, QStringLiteral("   ")));
        FAIL() << "empty term accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "용어가 비었습니다");
    }

    // Saving under the row's own id does not collide with itself. The misreads are replaced by the
    // new list and not merged, unlike in an import, and the creation time must survive the update.
    EXPECT_EQ(runTask(store.saveTerm({QStringLiteral("x")}, QStringLiteral("HBM3E"), id, QString(), false)), id);
    const GlossaryTermRow updated = only();
    EXPECT_EQ(updated.createdAt(), row.createdAt());
    EXPECT_EQ(updated.misreads(), QStringLiteral("x"));
    EXPECT_FALSE(updated.enabled());
}

TEST_F(GlossaryStoreTest, ImportAddsOrExtendsAndCounts)
{
    EXPECT_EQ(runTask(store.importLines(QStringLiteral("HBM3E | 에이치비엠 쓰리이, HBM 3E"))), 1);
    EXPECT_EQ(only().misreads(), QStringLiteral("에이치비엠 쓰리이\nHBM 3E"));
    EXPECT_EQ(runTask(store.importLines(QStringLiteral("HBM3E | 에이치비엠 쓰리이, HBM 3E"))), 0);
    // Taken before the second import, so that the id and the creation time can be compared with
    // the extended row afterwards.
    const GlossaryTermRow before = only();
    runTask(store.setEnabled(before.id(), false));
    // One extended row and one new row make 2; the blank lines between them count for nothing.
    EXPECT_EQ(runTask(store.importLines(QStringLiteral("HBM3E | 하이닉스 메모리\n\n   \nDRAM"))), 2);
    const auto rows = runTask(store.allTerms());
    ASSERT_EQ(rows.size(), 2u);
    // DRAM comes first although it was added last, so the indexes below follow the store's order
    // and not the order of insertion.
    EXPECT_EQ(rows[0].term(), QStringLiteral("DRAM"));
    EXPECT_EQ(rows[0].misreads(), QString());
    EXPECT_EQ(rows[1].id(), before.id());
    EXPECT_EQ(rows[1].misreads(), QStringLiteral("에이치비엠 쓰리이\nHBM 3E\n하이닉스 메모리"));
    EXPECT_FALSE(rows[1].enabled());  // extended rows keep their switch and creation time
    EXPECT_EQ(rows[1].createdAt(), before.createdAt());
}

TEST_F(GlossaryStoreTest, EnabledTermsMisreadMapAndDeletion)
{
    const QString a = runTask(store.saveTerm({QStringLiteral("에이")}, QStringLiteral("A")));
    // The same misread is saved for A and B on purpose. The map can hold one target for it, and
    // the later term B wins.
    runTask(store.saveTerm({QStringLiteral("에이"), QStringLiteral("비")}, QStringLiteral("B")));
    const QString c = runTask(store.saveTerm({QStringLiteral("씨")}, QStringLiteral("C")));
    runTask(store.setEnabled(c, false));
    EXPECT_EQ(runTask(store.enabledTerms()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    const auto map = runTask(store.misreadMap());
    EXPECT_EQ(map.value(QStringLiteral("에이")), QStringLiteral("B"));
    EXPECT_EQ(map.value(QStringLiteral("비")), QStringLiteral("B"));
    EXPECT_FALSE(map.contains(QStringLiteral("씨")));
    // B and the switched-off C remain, since the full listing includes disabled terms.
    runTask(store.deleteTerm(a));
    EXPECT_EQ(runTask(store.allTerms()).size(), 2u);
}

TEST(TranscriptNormalizerOptions, FromSettings)
{
    const QStringList words{QStringLiteral("HBM3E")};
    // The expected value is read from the defaults and not written out, so the test still holds if
    // the default changes. The second case sets the switch off explicitly for the same reason.
    const auto on = TranscriptNormalizerOptions::fromSettings(AppSettings::defaults(), words);
    EXPECT_EQ(on.hotwords, words);
    EXPECT_EQ(on.koreanPostprocess, AppSettings::defaults().koreanPostprocess());
    AppSettings::Changes off;
    off.koreanPostprocess = false;
    EXPECT_FALSE(TranscriptNormalizerOptions::fromSettings(AppSettings::defaults().copyWith(off), {}).koreanPostprocess);
}

}  // namespace
}  // namespace orv
