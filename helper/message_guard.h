#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace skh {

// Sits between a client's connection and the gRPC server and reads the
// length that prefixes every request message. gRPC itself buffers a whole
// message before it checks the size, so a client announcing a gigabyte made
// the helper take a gigabyte; here such a request is answered at once with
// RESOURCE_EXHAUSTED and its bytes are dropped as they arrive.
class MessageGuard {
public:
    using Log = std::function<void(const std::string&)>;
    MessageGuard(uint32_t maxMessageBytes, Log log);
    ~MessageGuard();
    MessageGuard(const MessageGuard&) = delete;
    MessageGuard& operator=(const MessageGuard&) = delete;

    // Takes the client's socket; returns the socket to hand to the server,
    // or -1 when no pair could be made (the client's socket is then closed).
    int adopt(int clientFd);
    void stop();

private:
    struct Link;
    void clientToServer(Link& link);
    void serverToClient(Link& link);

    uint32_t limit_;
    Log log_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Link>> links_;
    bool stopped_ = false;
};

} // namespace skh
