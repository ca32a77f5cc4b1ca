// The app's end of the knowledge channel: the host's "onDrop" and "find"
// calls as signals, with drops kept until the window listens.

#include "app/knowledge/knowledge_channel.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

class AppKnowledgeChannelTest : public ::testing::Test {
protected:
    // A host call, awaited to its (empty) answer.
    void call(const QString& method, Value arguments = {})
    {
        EXPECT_TRUE(runTask(host.invokeMethod(method, std::move(arguments))).isNull());
    }
    static Value paths(std::initializer_list<Value> items) { return Value(ValueList(items)); }

    Messenger messenger;
    KnowledgeChannel channel{&messenger};
    MethodChannel host{KnowledgeChannel::kName, ChannelSide::Host, &messenger};
};

TEST_F(AppKnowledgeChannelTest, DropsBeforeAnyListenerReachTheFirstOneInOrderAndOnlyIt)
{
    call(QStringLiteral("onDrop"), paths({Value("/x/a.pdf"), Value("/x/b.m4a")}));
    call(QStringLiteral("onDrop"), paths({}));  // empty: neither delivered nor kept
    call(QStringLiteral("onDrop"), paths({Value("/x/c"), Value(int64_t(7)), Value(true)}));
    QList<QStringList> first;
    QObject::connect(&channel, &KnowledgeChannel::droppedPaths, [&](const QStringList& p) { first << p; });
    EXPECT_TRUE(first.isEmpty());  // after the subscribing code has returned
    ASSERT_TRUE(waitUntil([&] { return first.size() == 2; }));
    EXPECT_EQ(first[0], (QStringList{QStringLiteral("/x/a.pdf"), QStringLiteral("/x/b.m4a")}));
    // Elements that are not texts arrive in their text form.
    EXPECT_EQ(first[1], (QStringList{QStringLiteral("/x/c"), QStringLiteral("7"), QStringLiteral("true")}));

    QList<QStringList> second;
    QObject::connect(&channel, &KnowledgeChannel::droppedPaths, [&](const QStringList& p) { second << p; });
    call(QStringLiteral("onDrop"), paths({Value("/x/d.txt")}));
    ASSERT_TRUE(waitUntil([&] { return second.size() == 1; }));
    QTest::qWait(20);
    EXPECT_EQ(second, (QList<QStringList>{{QStringLiteral("/x/d.txt")}}));
    EXPECT_EQ(first.size(), 3);
}

TEST_F(AppKnowledgeChannelTest, FindWithoutAListenerIsLostAndOtherMethodsAreIgnored)
{
    call(QStringLiteral("find"));
    call(QStringLiteral("somethingElse"), Value("x"));
    int finds = 0;
    QObject::connect(&channel, &KnowledgeChannel::findRequested, [&] { ++finds; });
    QTest::qWait(20);
    EXPECT_EQ(finds, 0);
    call(QStringLiteral("find"));
    EXPECT_EQ(finds, 0);  // delivered after the handler has returned
    ASSERT_TRUE(waitUntil([&] { return finds == 1; }));
}

}  // namespace
}  // namespace orv::test
