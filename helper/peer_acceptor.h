#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace skh {

class SocketSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another helper already serves the socket.
class SocketBusyError : public SocketSetupError {
public:
    using SocketSetupError::SocketSetupError;
};

// Listens on the helper's unix socket and hands every accepted connection
// whose peer runs under the allowed uid (SO_PEERCRED; by default our own) to
// `deliver`; others are closed before a byte is read. The socket's folder must
// belong to this process's user and is kept at mode 0700.
class PeerAcceptor {
public:
    using Deliver = std::function<void(int fd)>;
    using Log = std::function<void(const std::string&)>;

    PeerAcceptor(std::string socketPath, Deliver deliver, Log log, uid_t allowedPeerUid = ::geteuid());
    ~PeerAcceptor();
    PeerAcceptor(const PeerAcceptor&) = delete;
    PeerAcceptor& operator=(const PeerAcceptor&) = delete;

    // Prepares the folder, binds and starts accepting. Throws SocketSetupError.
    void start();
    // Stops accepting and removes the socket file. Idempotent.
    void stop();

    int refusedPeers() const { return refused_.load(); }

private:
    void loop();

    std::string path_;
    uid_t allowedUid_;
    Deliver deliver_;
    Log log_;
    int listenFd_ = -1;
    int wakeFds_[2] = { -1, -1 };
    std::thread thread_;
    std::atomic<int> refused_ { 0 };
};

// Creates the folder (and missing parents) with mode 0700, or checks an
// existing one: a real folder of `uid`, tightened to 0700. Throws SocketSetupError.
void prepareSocketFolder(const std::string& folder, uid_t uid);

} // namespace skh
