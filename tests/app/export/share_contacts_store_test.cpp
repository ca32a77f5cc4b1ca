/*
 * Checks a contact store on a temporary database: saved fields are trimmed, a save given an
 * existing id replaces that row, and a removal drops it. One watch, opened before the first write,
 * is followed through the whole test. Writes are awaited, but the watch may report them later, so
 * the list is read only after waiting for the expected state.
 */
#include "app/export/share_contacts_store.h"
#include "../database/db_test_support.h"

using namespace orv;
using namespace orv::test;

namespace {

class ShareContactsStoreTest : public ::testing::Test {
protected:
    TempDb db;
    ShareContactsStore store{*db};

    // Tells states apart by row count alone. On a timeout it records a failure and still returns
    // the last list seen, or an empty one.
    std::vector<ShareContactRow> settledList(const std::shared_ptr<SqlWatch<std::vector<ShareContactRow>>>& w,
                                             size_t size)
    {
        EXPECT_TRUE(waitUntil([&] { return w->latest() && w->latest()->size() == size; }));
        return w->latest() ? *w->latest() : std::vector<ShareContactRow>{};
    }
};

TEST_F(ShareContactsStoreTest, SaveTrimsMakesOrReplacesAndTheListFollowsByName)
{
    auto all = store.watchAll();
    const QString kim = wait(store.save(QStringLiteral(" kim@example.com "), QStringLiteral("  김하나 "),
                                        QStringLiteral(" 팀장 ")));
    EXPECT_EQ(kim.size(), 36);
    const QString an = wait(store.save(QString(), QStringLiteral("안두리"), QString()));
    auto list = settledList(all, 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name(), QStringLiteral("김하나"));
    EXPECT_EQ(list[0].title(), QStringLiteral("팀장"));
    EXPECT_EQ(list[0].email(), QStringLiteral("kim@example.com"));
    EXPECT_EQ(list[1].id(), an);

    // An edit keeps the id and replaces every column; the order follows.
    EXPECT_EQ(wait(store.save(QStringLiteral("z@example.com"), QStringLiteral("황세나"), QString(), kim)), kim);
    // An edit leaves the count at two, so settledList could return the old list; this waits for
    // kim to move to last place instead.
    EXPECT_TRUE(waitUntil([&] { return all->latest() && all->latest()->back().id() == kim; }));
    list = *all->latest();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name(), QStringLiteral("황세나"));
    EXPECT_EQ(list[1].title(), QString());

    wait(store.remove(an));
    list = settledList(all, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id(), kim);
    wait(store.remove(QStringLiteral("missing")));  // nothing to remove is no error
}

}  // namespace
