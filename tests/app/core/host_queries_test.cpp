/*
 * Tests the questions the app puts to its host over a method channel, with the host's side played
 * by the test. Each case has its own Messenger, so handlers don't carry over; it registers an
 * answer or leaves the channel unhandled, then runs the query to completion. File picking turns a
 * missing answer into an empty list but reports a host error as ParseException, whereas the
 * updater query answers false in both situations.
 */
#include "app/core/host_queries.h"

#include "app/core/method_channel.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Answer = std::function<orv::Value()>;

// Installs a host handler that knows a single method. The channel object is a temporary, so the
// registration has to live on in the messenger. The name and the answer are captured by value
// because the handler outlives this call.
void answerOnHost(orv::Messenger& m, const QString& channel, const QString& method, Answer answer)
{
    orv::MethodChannel(channel, orv::ChannelSide::Host, &m)
        .setMethodCallHandler([method, answer](orv::MethodCall call) -> QCoro::Task<orv::Value> {
            // A query sent under another name is treated as unimplemented, so it can't receive the
            // prepared answer by accident.
            if (call.method != method)
                throw orv::MissingPluginException(call.method);
            // The answer may throw. The coroutine stores the exception in its task and rethrows it
            // to whoever awaits it, which is how the cases below imitate host errors.
            co_return answer();
        });
}

}  // namespace

TEST(HostQueries, PickFilesAndFolders)
{
    struct Case {
        const char* what;
        Answer answer;  // empty: no handler on the host
        QStringList want;
    };
    // A null value, an empty list, an unknown method and an absent handler give the same empty
    // result, so callers can't tell a cancelled panel from a missing host.
    const std::vector<Case> cases = {
        {"paths", [] { return orv::Value(orv::ValueList{"/a/b.pdf", "/c"}); }, {"/a/b.pdf", "/c"}},
        {"no answer", [] { return orv::Value(); }, {}},
        {"cancelled panel", [] { return orv::Value(orv::ValueList{}); }, {}},
        {"no such method", [] () -> orv::Value { throw orv::MissingPluginException("pickFiles"); }, {}},
        {"no host", {}, {}},
    };
    for (const auto& c : cases) {
        orv::Messenger m;
        // The empty function marks the row without a host; calling it would throw
        // std::bad_function_call, so it is never registered.
        if (c.answer)
            answerOnHost(m, "skylance/knowledge", "pickFiles", c.answer);
        EXPECT_EQ(orv::test::runTask(orv::pickFilesAndFolders(&m)), c.want) << c.what;
    }
}

TEST(HostQueries, PickFilesNamesItsPurpose)
{
    // The purpose travels as a plain string that makes up the whole argument. The names on the
    // wire are not the enumerator names: noteFiles is sent as notes.
    const std::pair<orv::PickPurpose, const char*> cases[] = {{orv::PickPurpose::documents, "documents"},
                                                              {orv::PickPurpose::noteFiles, "notes"},
                                                              {orv::PickPurpose::modelFile, "model"},
                                                              {orv::PickPurpose::packFile, "pack"}};
    for (const auto& [purpose, name] : cases) {
        orv::Messenger m;
        orv::Value seen;
        orv::MethodChannel(QStringLiteral("skylance/knowledge"), orv::ChannelSide::Host, &m)
            .setMethodCallHandler([&seen](orv::MethodCall call) -> QCoro::Task<orv::Value> {
                seen = call.arguments;
                co_return orv::Value(orv::ValueList{});
            });
        orv::test::runTask(orv::pickFilesAndFolders(purpose, &m));
        EXPECT_EQ(seen, orv::Value(QString::fromLatin1(name)));
    }
}

TEST(HostQueries, PickFilesHostErrorBecomesParseException)
{
    // With an empty message the error code is used instead, so the exception still carries some
    // text.
    const std::vector<std::pair<orv::PlatformException, QString>> cases = {
        {orv::PlatformException("E_PANEL", "패널을 열 수 없습니다"), "패널을 열 수 없습니다"},
        {orv::PlatformException("E_PANEL", ""), "E_PANEL"},
    };
    for (const auto& [error, message] : cases) {
        orv::Messenger m;
        answerOnHost(m, "skylance/knowledge", "pickFiles", [error]() -> orv::Value { throw error; });
        try {
            orv::test::runTask(orv::pickFilesAndFolders(&m));
            ADD_FAILURE() << "no exception";
        } catch (const orv::ParseException& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
}

TEST(HostQueries, IsUpdaterAvailable)
{
    struct Case {
        const char* what;
        Answer answer;
        bool want;
    };
    // Only a real boolean true counts; the string yes is not converted.
    const std::vector<Case> cases = {
        {"true", [] { return orv::Value(true); }, true},
        {"false", [] { return orv::Value(false); }, false},
        {"no answer", [] { return orv::Value(); }, false},
        {"not a truth value", [] { return orv::Value("yes"); }, false},
        {"host error", []() -> orv::Value { throw orv::PlatformException("E", "m"); }, false},
        {"no such method", []() -> orv::Value { throw orv::MissingPluginException("available"); }, false},
        {"no host", {}, false},
    };
    for (const auto& c : cases) {
        orv::Messenger m;
        if (c.answer)
            answerOnHost(m, "orvane/updater", "available", c.answer);
        EXPECT_EQ(orv::test::runTask(orv::isUpdaterAvailable(&m)), c.want) << c.what;
    }
}
