/*
 * Relays HTTP/2 between a client's socket and a socket pair whose far end gRPC serves, and refuses
 * request messages above a size limit. adopt() makes a Link with two threads: one copies the
 * server's frames back unchanged, the other follows each request stream's DATA bytes to find the
 * message lengths. An oversized message is answered by the guard itself, and the server is told to
 * drop that stream. Both threads write to the client, so they share a lock that keeps frames
 * whole. When either direction ends it shuts both sockets, which ends the other; the descriptors
 * are closed only after both threads are joined.
 */
#include "helper/message_guard.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

namespace skh {
namespace {

// The HTTP/2 frame types that the guard inspects or writes itself. Client frames of other types
// are forwarded untouched.
enum : uint8_t { kData = 0, kHeaders = 1, kRstStream = 3, kWindowUpdate = 8 };
enum : uint8_t { kEndStream = 0x1, kEndHeaders = 0x4, kPadded = 0x8 };
// The client is reset with NO_ERROR so that the answer it was just sent still stands; the server
// is reset with CANCEL because its request will not be completed.
constexpr uint32_t kNoError = 0x0;
constexpr uint32_t kCancel = 0x8;
// The 24 bytes that open every HTTP/2 client connection, before the first frame. Only the length
// is used here; the bytes received are passed on for gRPC to judge.
const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Collects exactly n bytes from a blocking socket, however recv splits them. End of stream or an
// error returns false even if part of the data has arrived, and the caller then gives up the
// connection.
bool readExact(int fd, char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r == 0)
            return false;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += size_t(r);
    }
    return true;
}

// Repeats send until everything is out, since a stream socket may take only part. It expects a
// blocking socket: EAGAIN would count as a failure. MSG_NOSIGNAL turns a closed peer into an error
// return.
bool writeAll(int fd, const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += size_t(n);
    }
    return true;
}

struct Frame {
    // Kept raw so that a forwarded frame is the same bytes that came in. The accessors below need
    // all 9 of them.
    std::string header; // the 9 bytes as read
    std::string payload;
    uint8_t type() const { return uint8_t(header[3]); }
    uint8_t flags() const { return uint8_t(header[4]); }
    // The top bit is reserved and masked off, so 80 00 00 05 reads as stream 5.
    uint32_t stream() const
    {
        return ((uint32_t(uint8_t(header[5])) & 0x7f) << 24) | (uint32_t(uint8_t(header[6])) << 16)
            | (uint32_t(uint8_t(header[7])) << 8) | uint32_t(uint8_t(header[8]));
    }
};

// The length is 24 bits, big-endian: 00 40 00 is 16384. That caps one frame's buffer just below 16
// MiB. False means the connection ended or failed, possibly in the middle of a frame.
bool readFrame(int fd, Frame& f)
{
    f.header.assign(9, '\0');
    if (!readExact(fd, f.header.data(), 9))
        return false;
    const size_t len = (size_t(uint8_t(f.header[0])) << 16) | (size_t(uint8_t(f.header[1])) << 8)
        | size_t(uint8_t(f.header[2]));
    f.payload.assign(len, '\0');
    return len == 0 || readExact(fd, f.payload.data(), len);
}

// Builds a frame whose payload must be shorter than 2^24 bytes. A reset of stream 5 with a 4-byte
// code starts 00 00 04 03 00 00 00 00 05.
std::string frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload)
{
    std::string f(9, '\0');
    f[0] = char(payload.size() >> 16);
    f[1] = char(payload.size() >> 8);
    f[2] = char(payload.size());
    f[3] = char(type);
    f[4] = char(flags);
    f[5] = char((stream >> 24) & 0x7f);
    f[6] = char(stream >> 16);
    f[7] = char(stream >> 8);
    f[8] = char(stream);
    return f + payload;
}

std::string be32(uint32_t v)
{
    return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

// One HPACK literal without indexing, with a new name and no Huffman coding,
// so the peer's header table is left as it was.
void literal(std::string& block, const std::string& name, const std::string& value)
{
    // HPACK integer with a 7-bit prefix; the clear top bit of the first byte says the string is
    // not Huffman coded. Lengths from 127 up continue in groups of 7 bits, lowest first: 300
    // leaves 173 after the prefix and becomes 7F AD 01.
    const auto length = [&block](size_t n) {
        if (n < 127) {
            block += char(n);
            return;
        }
        block += char(127);
        n -= 127;
        while (n >= 128) {
            block += char((n & 0x7f) | 0x80);
            n >>= 7;
        }
        block += char(n);
    };
    block += char(0x00);
    length(name.size());
    block += name;
    length(value.size());
    block += value;
}

// Where a stream's request messages stand.
struct StreamState {
    std::string prefix; // bytes of a message prefix seen so far (< 5)
    // Set once the prefix is complete and cleared, so a stream is either collecting a prefix or
    // counting down a body, not both.
    uint64_t remaining = 0; // message bytes still to come
};

} // namespace

// One client connection. Its threads hold a plain reference to it, so it must stay at one address
// and outlive them; the unique_ptr in links_ and the joins before destruction see to that.
struct MessageGuard::Link {
    std::atomic<int> finished { 0 }; // directions that ended
    int client = -1;
    int server = -1; // our end of the pair; gRPC has the other
    std::mutex clientWrite; // whole frames only, from both directions
    std::thread up;
    std::thread down;
};

MessageGuard::MessageGuard(uint32_t maxMessageBytes, Log log)
    : limit_(maxMessageBytes)
    , log_(std::move(log))
{
}

MessageGuard::~MessageGuard()
{
    stop();
}

// Owns clientFd from the first line: every failure path closes it. Also returns -1 once stop() has
// run.
int MessageGuard::adopt(int clientFd)
{
    // Each direction is a thread of its own and blocks on its reads; the
    // server's end stays non-blocking, as gRPC needs it.
    if (const int fl = ::fcntl(clientFd, F_GETFL); fl >= 0 && (fl & O_NONBLOCK))
        ::fcntl(clientFd, F_SETFL, fl & ~O_NONBLOCK);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0
        || ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK) != 0) {
        ::close(clientFd);
        return -1;
    }
    auto link = std::make_unique<Link>();
    link->client = clientFd;
    link->server = pair[0];
    Link& l = *link;
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock that adds the link, so no link can enter the list after
        // stop() has emptied it.
        if (stopped_) {
            ::close(clientFd);
            ::close(pair[0]);
            ::close(pair[1]);
            return -1;
        }
        // Connections that ended are let go here, so they do not pile up.
        for (auto it = links_.begin(); it != links_.end();) {
            // Both threads count themselves as their last act, so at 2 these joins hardly wait,
            // and no thread can still be using the descriptors closed here.
            if ((*it)->finished.load() == 2) {
                (*it)->up.join();
                (*it)->down.join();
                ::close((*it)->client);
                ::close((*it)->server);
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
        links_.push_back(std::move(link));
    }
    l.up = std::thread([this, &l] { clientToServer(l); });
    l.down = std::thread([this, &l] { serverToClient(l); });
    return pair[1];
}

// Takes the list out under the lock and joins outside it. All sockets are shut down first, which
// wakes threads blocked in recv or send; otherwise the joins could wait forever. A second call
// finds an empty list.
void MessageGuard::stop()
{
    std::list<std::unique_ptr<Link>> links;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        links.swap(links_);
    }
    for (auto& l : links) {
        ::shutdown(l->client, SHUT_RDWR);
        ::shutdown(l->server, SHUT_RDWR);
    }
    for (auto& l : links) {
        l->up.join();
        l->down.join();
        ::close(l->client);
        ::close(l->server);
    }
}

void MessageGuard::serverToClient(Link& l)
{
    Frame f;
    while (readFrame(l.server, f)) {
        // Taken after the frame has been read, so a quiet server does not keep the other thread
        // from answering the client.
        std::lock_guard lock(l.clientWrite);
        if (!writeAll(l.client, f.header + f.payload))
            break;
    }
    ::shutdown(l.client, SHUT_RDWR);
    ::shutdown(l.server, SHUT_RDWR);
    ++l.finished;
}

// Forwards each frame after inspecting it, so a frame that reveals an oversized message is not
// passed on. The two stream tables belong to this thread alone and need no lock.
void MessageGuard::clientToServer(Link& l)
{
    std::unordered_map<uint32_t, StreamState> streams;
    std::unordered_set<uint32_t> refused;
    std::string preface(kPreface.size(), '\0');
    bool ok = readExact(l.client, preface.data(), preface.size()) && writeAll(l.server, preface);
    Frame f;
    while (ok && readFrame(l.client, f)) {
        const uint32_t id = f.stream();
        if (f.type() == kData && id != 0) {
            // Dropped bytes still count against the connection's window.
            const auto giveBack = [&] {
                // A WINDOW_UPDATE of zero is a protocol error, so an empty frame returns nothing.
                // The whole payload is counted, padding included, as flow control does.
                if (f.payload.empty())
                    return true;
                std::lock_guard lock(l.clientWrite);
                return writeAll(l.client, frame(kWindowUpdate, 0, 0, be32(uint32_t(f.payload.size()))));
            };
            if (refused.count(id)) {
                ok = giveBack();
                continue;
            }
            std::string_view data(f.payload);
            // A padded payload starts with the padding's length: 20 bytes with a pad of 4 hold 15
            // data bytes from offset 1. A pad longer than the payload leaves nothing to scan.
            if (f.flags() & kPadded) {
                const size_t pad = data.empty() ? 0 : uint8_t(data[0]);
                data = data.size() >= 1 + pad ? data.substr(1, data.size() - 1 - pad) : std::string_view();
            }
            StreamState& st = streams[id];
            uint64_t announced = 0;
            // Messages and frames do not line up: a frame may end one message and start others,
            // and a message may span many frames. The scan stops at the first one over the limit.
            for (size_t i = 0; i < data.size() && announced == 0;) {
                if (st.remaining > 0) {
                    const size_t take = size_t(std::min<uint64_t>(st.remaining, data.size() - i));
                    st.remaining -= take;
                    i += take;
                    continue;
                }
                // A prefix can be split too: 2 bytes in one frame leave 3 to take from the next.
                const size_t take = std::min(5 - st.prefix.size(), data.size() - i);
                st.prefix.append(data.substr(i, take));
                i += take;
                if (st.prefix.size() == 5) {
                    // Byte 0 is gRPC's compression flag; the length follows big-endian, so 00 00
                    // 01 00 00 announces 65536 bytes.
                    const uint32_t length = (uint32_t(uint8_t(st.prefix[1])) << 24)
                        | (uint32_t(uint8_t(st.prefix[2])) << 16) | (uint32_t(uint8_t(st.prefix[3])) << 8)
                        | uint32_t(uint8_t(st.prefix[4]));
                    st.prefix.clear();
                    // A message of exactly the limit passes. A zero-length one leaves remaining at
                    // 0, so the next byte starts a new prefix.
                    if (length > limit_)
                        announced = length;
                    else
                        st.remaining = length;
                }
            }
            if (announced > 0) {
                refused.insert(id);
                streams.erase(id);
                if (log_)
                    log_("refused a request of " + std::to_string(announced) + " bytes");
                std::string trailers;
                // A complete gRPC answer in one HEADERS frame: HTTP status 200, with the failure
                // in grpc-status, where 8 is RESOURCE_EXHAUSTED.
                literal(trailers, ":status", "200");
                literal(trailers, "content-type", "application/grpc");
                literal(trailers, "grpc-status", "8");
                literal(trailers, "grpc-message",
                    "request of " + std::to_string(announced) + " bytes exceeds the limit of "
                        + std::to_string(limit_) + " bytes");
                {
                    // Both frames go out under one lock, answer before reset. The block must end
                    // before giveBack(), which takes the same non-recursive mutex.
                    std::lock_guard lock(l.clientWrite);
                    ok = writeAll(l.client, frame(kHeaders, kEndHeaders | kEndStream, id, trailers))
                        && writeAll(l.client, frame(kRstStream, 0, id, be32(kNoError)));
                }
                // The server forgets the stream; it never sees the message.
                ok = ok && writeAll(l.server, frame(kRstStream, 0, id, be32(kCancel))) && giveBack();
                continue;
            }
            if (f.flags() & kEndStream)
                streams.erase(id);
        } else if (f.type() == kRstStream) {
            // The client has ended the stream, so its bookkeeping goes. For a refused stream the
            // reset also stops here.
            streams.erase(id);
            if (refused.count(id)) {
                refused.erase(id);
                continue; // the server already forgot it
            }
        }
        ok = writeAll(l.server, f.header + f.payload);
    }
    ::shutdown(l.server, SHUT_RDWR);
    ::shutdown(l.client, SHUT_RDWR);
    ++l.finished;
}

} // namespace skh
