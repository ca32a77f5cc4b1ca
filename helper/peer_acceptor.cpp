/*
 * Listens on a unix socket, checks the uid of each peer and passes accepted descriptors to a
 * callback. start() prepares the folder, clears a stale socket file, binds and then launches one
 * thread that runs loop(). That thread waits on the listening socket and on a pipe; stop() writes
 * to the pipe, joins the thread and only then closes the descriptors, so the two threads need no
 * lock for them.
 */
#include "helper/peer_acceptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace skh {
namespace {

// Reads errno, so it must be called before any other call can change it.
std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero. A path that does not fit is refused, since a
    // shortened one would name another file.
    if (path.size() >= sizeof(addr.sun_path))
        throw SocketSetupError("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

} // namespace

void prepareSocketFolder(const std::string& folder, uid_t uid)
{
    std::error_code ec;
    const std::filesystem::path dir(folder);
    // Looks at the entry itself, not at a link's target, so a dangling link counts as existing and
    // is turned down by the folder test below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) {
        if (dir.has_parent_path() && !std::filesystem::exists(dir.parent_path()))
            prepareSocketFolder(dir.parent_path().string(), uid);
        // EEXIST is accepted because another process may have made the folder in the meantime; the
        // checks that follow decide whether it will do.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw SocketSetupError(errnoText("cannot create " + folder));
    }
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0)
        throw SocketSetupError(errnoText("cannot inspect " + folder));
    if (!S_ISDIR(st.st_mode))
        throw SocketSetupError("not a folder: " + folder);
    if (st.st_uid != uid)
        throw SocketSetupError("folder " + folder + " belongs to uid " + std::to_string(st.st_uid) + ", not "
            + std::to_string(uid));
    // Any group or other bit triggers the change: 0755 & 077 is 055, so it becomes 0700, while
    // 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw SocketSetupError(errnoText("cannot restrict " + folder));
}

PeerAcceptor::PeerAcceptor(std::string socketPath, Deliver deliver, Log log, uid_t allowedPeerUid)
    : path_(std::move(socketPath))
    , allowedUid_(allowedPeerUid)
    , deliver_(std::move(deliver))
    , log_(std::move(log))
{
}

PeerAcceptor::~PeerAcceptor()
{
    stop();
}

void PeerAcceptor::start()
{
    // Built first, so a path that is too long throws before anything on disk is touched.
    const auto addr = socketAddress(path_);
    prepareSocketFolder(std::filesystem::path(path_).parent_path().string(), ::geteuid());

    struct stat st { };
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            throw SocketSetupError("refusing to replace a non-socket file: " + path_);
        // A live server answers; a stale file from a crash does not.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live
            = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live)
            throw SocketBusyError("another helper already serves " + path_);
        ::unlink(path_.c_str());
    }

    // Non-blocking, so that accept4 cannot hang the loop if a client leaves between poll and
    // accept.
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        throw SocketSetupError(errnoText("socket"));
    // Makes bind create the file as 0600, with no moment at which others could connect. The mask
    // belongs to the whole process, hence its return right after.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(listenFd_, 64) != 0) {
        // The text is made before close, which may overwrite errno.
        const std::string msg = errnoText("cannot listen on " + path_);
        ::close(listenFd_);
        listenFd_ = -1;
        throw SocketSetupError(msg);
    }
    ::chmod(path_.c_str(), 0600);
    // If this throws, the listening socket stays set and is released by stop(), which the
    // destructor calls.
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SocketSetupError(errnoText("pipe"));
    // Started last, because the loop reads the descriptors set above.
    thread_ = std::thread([this] { loop(); });
}

void PeerAcceptor::stop()
{
    if (thread_.joinable()) {
        const char b = 1;
        [[maybe_unused]] auto n = ::write(wakeFds_[1], &b, 1);
        thread_.join();
    }
    // Unlinks the file only if this object opened the listening socket. After a SocketBusyError
    // listenFd_ is still -1, so the other helper's socket file stays.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
    for (int& fd : wakeFds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void PeerAcceptor::loop()
{
    while (true) {
        pollfd fds[2] = { { listenFd_, POLLIN, 0 }, { wakeFds_[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log_(errnoText("poll"));
            return;
        }
        // Tested before the listening socket, so a stop wins over connections still waiting.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // The kernel recorded these credentials when the peer connected; the peer does not send
        // them itself.
        ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            log_(errnoText("SO_PEERCRED"));
            ::close(fd);
            continue;
        }
        if (cred.uid != allowedUid_) {
            ++refused_;
            log_("refused a connection from uid " + std::to_string(cred.uid) + " (pid "
                + std::to_string(cred.pid) + "); only uid " + std::to_string(allowedUid_) + " may connect");
            ::close(fd);
            continue;
        }
        // The callback owns the descriptor from here on. It runs on this thread, so the next
        // connection waits until it returns.
        deliver_(fd);
    }
}

} // namespace skh
