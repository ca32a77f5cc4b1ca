/*
 * Tests how the client decides whether a Unix socket may be used, from plain values up to a live
 * connection. The path is derived from the environment, the file and peer checks are fed made-up
 * facts, and the last test runs a real listener while shifting the uids the client sees. A check
 * returns no value to accept and a message to refuse; the client turns that message into a
 * KnowledgeUnavailableException.
 */
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_socket.h"
#include "app/knowledge/knowledge_exceptions.h"
#include "helper/peer_acceptor.h"

#include <unistd.h>

#include "tests/support/run_task.h"
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;

TEST(HelperSocket, LivesInThePrivateRuntimeFolder)
{
    // The variable belongs to the whole process, so its value is kept to be put back after the
    // check.
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(helperSocketPath(), QStringLiteral("/run/user/4242/orvane/skylance_helper.sock"));
    qputenv("XDG_RUNTIME_DIR", old);
}

TEST(HelperSocket, FileChecksRefuseSquattedOrExposedSockets)
{
    // A fixed uid keeps the table independent of the account running the test; 1001 plays the
    // stranger.
    const uid_t me = 1000;
    const QString path = QStringLiteral("/run/user/1000/orvane/skylance_helper.sock");
    struct Case {
        const char* name;
        SocketFileFacts facts;
        const char* refusalPart; // null: accepted
    };
    // The facts are: exists, is a socket, file owner, folder owner, folder mode. Mode 0755 passes
    // because others can read but not write; 0770 fails because the group could replace the
    // socket.
    const Case cases[] = {
        { "missing (connect reports it)", { false, false, 0, me, 0700 }, nullptr },
        { "ours, private folder", { true, true, me, me, 0700 }, nullptr },
        { "ours, folder readable by others", { true, true, me, me, 0755 }, nullptr },
        { "squatted by another uid", { true, true, 1001, me, 0700 }, "다른 사용자(uid 1001)의 것이라" },
        { "not a socket", { true, false, me, me, 0700 }, "소켓이 아니라" },
        { "folder of another uid", { true, true, me, 1001, 0700 }, "폴더를 다른 사용자가" },
        { "folder writable by group", { true, true, me, me, 0770 }, "권한 770" },
    };
    for (const auto& c : cases) {
        const auto refusal = checkSocketFile(c.facts, me, path);
        if (!c.refusalPart) {
            EXPECT_FALSE(refusal.has_value()) << c.name;
        } else {
            // Has to be an ASSERT, since the next lines dereference the optional.
            ASSERT_TRUE(refusal.has_value()) << c.name;
            EXPECT_TRUE(refusal->contains(QString::fromUtf8(c.refusalPart)))
                << c.name << ": " << refusal->toStdString();
            EXPECT_TRUE(refusal->endsWith(path)) << c.name;
        }
    }
    EXPECT_FALSE(checkPeer(me, me, path).has_value());
    const auto peer = checkPeer(1001, me, path);
    ASSERT_TRUE(peer.has_value());
    EXPECT_TRUE(peer->contains(QStringLiteral("상대 프로세스가 다른 사용자(uid 1001)")));
}

// A real listener; the client is handed other credentials so that the same
// socket reads as squatted, or its peer as a stranger.
TEST(HelperSocket, ClientRefusesForeignSocketOrPeerBeforeSendingAnything)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("orvane/skylance_helper.sock"));
    int accepted = 0;
    // The accept callback owns the descriptor and closes it at once, so a client that does connect
    // gets no reply.
    skh::PeerAcceptor listener(
        path.toStdString(),
        [&](int fd) {
            ++accepted;
            ::close(fd);
        },
        [](const std::string&) {});
    listener.start();

    struct Case {
        const char* name;
        SocketIdentity identity;
        const char* expected;
    };
    auto system = SocketIdentity::system();
    SocketIdentity otherOwner = system;
    // Starts from the real facts and changes just the owner, so the refusal can come from nothing
    // else.
    otherOwner.inspect = [](const QString& p) {
        auto f = inspectSocketFile(p);
        f.ownerUid += 1;
        return f;
    };
    SocketIdentity otherPeer = system;
    otherPeer.peerUid = [](int fd) -> std::optional<uid_t> { return *peerUidOf(fd) + 1; };
    const Case cases[] = {
        { "squatted socket", otherOwner, "KnowledgeUnavailableException: 헬퍼 소켓이 다른 사용자(uid" },
        { "stranger peer", otherPeer,
            "KnowledgeUnavailableException: 헬퍼 소켓의 상대 프로세스가 다른 사용자(uid" },
    };
    for (const auto& c : cases) {
        HelperClient client(
            path, std::chrono::milliseconds(50), HelperClient::defaultIndexDeadline, c.identity);
        int losses = 0;
        // A refused socket was never a working connection, so it must not be reported as a lost
        // one.
        client.setConnectionLostCallback([&](const QString&) { ++losses; });
        QString failure;
        try {
            test::runTask(client.listChunks(QStringLiteral("d")));
        } catch (const KnowledgeUnavailableException& e) {
            failure = e.toString();
        }
        // The expected text stops before the uid, which depends on the account running the test.
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.expected)))
            << c.name << ": " << failure.toStdString();
        EXPECT_EQ(losses, 0) << c.name;
        // The readiness wait gives up with the same reason, never using the socket.
        try {
            test::runTask(client.waitReady(std::chrono::milliseconds(200)));
            ADD_FAILURE() << c.name;
        } catch (const KnowledgeUnavailableException& e) {
            // message() lacks the type name, so its 31 characters are skipped: 29 for
            // KnowledgeUnavailableException and 2 for the colon and space.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.expected).mid(31)))
                << e.message().toStdString();
        }
    }
    // The squatted case never connected; the stranger case connected but sent nothing.
    EXPECT_LE(accepted, 10);
}
