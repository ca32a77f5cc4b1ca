/*
 * Drives the acceptor through real Unix sockets in temporary folders. It covers which peers are
 * handed on according to their user id, how the socket's folder is prepared, and what happens when
 * the path is already taken. A delivered descriptor belongs to the callback, which closes it or
 * stores it for the test to close.
 */
#include "helper/peer_acceptor.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace skh;

namespace {

// Gives a connected descriptor the caller must close, or -1. The path and its ending zero must fit
// into sun_path.
int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until the acceptor has closed our end (read gives 0).
bool closedByPeer(int fd)
{
    // Without this limit, a connection left open would block the read forever; now it fails after
    // five seconds and the answer is false.
    timeval tv { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    return ::read(fd, &b, 1) == 0;
}

// Passes descriptors from the acceptor's callback to the test. The count is checked under the
// lock, so a delivery that came before the wait is not missed.
struct Delivered {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> fds;
    bool waitFor(size_t n)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return fds.size() >= n; });
    }
};

} // namespace

TEST(PeerAcceptor, PeersOfTheAllowedUidAreDeliveredOthersClosedUnread)
{
    struct Case {
        uid_t allowed;
        bool delivered;
    };
    // The next uid up is never our own, so the test's own connection plays the stranger and no
    // second account is needed.
    for (const Case c : { Case { ::geteuid(), true }, Case { ::geteuid() + 1, false } }) {
        QTemporaryDir dir;
        const std::string path = dir.filePath("run/orvane/s.sock").toStdString();
        Delivered got;
        std::mutex logMutex;
        std::vector<std::string> logs;
        PeerAcceptor acceptor(
            path,
            [&](int fd) {
                std::lock_guard lock(got.m);
                got.fds.push_back(fd);
                got.cv.notify_all();
            },
            [&](const std::string& line) {
                std::lock_guard lock(logMutex);
                logs.push_back(line);
            },
            c.allowed);
        acceptor.start();
        const int fd = connectTo(path);
        // Connecting works in both cases: the kernel completes it for a listening socket before
        // the acceptor looks at the peer.
        ASSERT_GE(fd, 0);
        if (c.delivered) {
            ASSERT_TRUE(got.waitFor(1));
            EXPECT_EQ(acceptor.refusedPeers(), 0);
        } else {
            EXPECT_TRUE(closedByPeer(fd));
            // Read as soon as the close is seen, so the peer has to be counted and logged before
            // its socket is closed.
            EXPECT_EQ(acceptor.refusedPeers(), 1);
            std::lock_guard lock(logMutex);
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_NE(logs[0].find("refused a connection from uid " + std::to_string(::geteuid())),
                std::string::npos);
        }
        ::close(fd);
        acceptor.stop();
        // The list is read without its lock from here on, which relies on stop() having ended all
        // deliveries.
        for (int d : got.fds)
            ::close(d);
        EXPECT_EQ(got.fds.size(), c.delivered ? 1u : 0u);
    }
}

TEST(PeerAcceptor, FolderIsMadePrivateAndForeignFilesAreNotReplaced)
{
    QTemporaryDir dir;
    const std::string folder = dir.filePath("a/b").toStdString();
    prepareSocketFolder(folder, ::geteuid());
    struct stat st { };
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(folder.c_str(), 0755);
    // An existing folder that others could enter, 0755, is tightened back to 0700.
    prepareSocketFolder(folder, ::geteuid());
    ::stat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder belongs to us, so expecting another owner must fail.
    EXPECT_THROW(prepareSocketFolder(folder, ::geteuid() + 1), SocketSetupError);

    const std::string regular = folder + "/s.sock";
    FILE* f = std::fopen(regular.c_str(), "w");
    std::fclose(f);
    PeerAcceptor acceptor(
        regular, [](int fd) { ::close(fd); }, [](const std::string&) {});
    // An ordinary file at the path may be someone's data, so starting fails instead of removing
    // it.
    EXPECT_THROW(acceptor.start(), SocketSetupError);
}

TEST(PeerAcceptor, LiveSocketIsBusyStaleOneIsReplaced)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("orvane/s.sock").toStdString();
    {
        PeerAcceptor first(
            path, [](int fd) { ::close(fd); }, [](const std::string&) {});
        first.start();
        PeerAcceptor second(
            path, [](int fd) { ::close(fd); }, [](const std::string&) {});
        // The first acceptor is still listening, so its socket must not be taken over.
        EXPECT_THROW(second.start(), SocketBusyError);
    }
    // A socket file left by a crash: bind a socket and close it without unlinking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Binding fails if the path exists, so this also shows that the first acceptor removed its
    // socket file when it was destroyed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    PeerAcceptor again(
        path, [](int fd) { ::close(fd); }, [](const std::string&) {});
    // The file exists but nobody listens behind it, which is what tells a stale socket from a busy
    // one.
    EXPECT_NO_THROW(again.start());
    const int c = connectTo(path);
    EXPECT_GE(c, 0);
    ::close(c);
}
