/*
 * Plays the client side of a single gRPC call, writing the HTTP/2 frames itself. Connection owns
 * the socket and turns bytes into frames and back; floodUnaryCall opens the call, announces the
 * message length and then alternates between handling the server's frames and sending zeros as far
 * as flow control allows. It stops when the stream ends, the socket closes or fails, or nothing
 * could be sent for too long. The status is read from the collected header blocks at the very end.
 */
#include "tests/helper/raw_grpc_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace skh::test {
namespace {

// HTTP/2 frame type codes. Frames of other types are read and ignored.
enum : uint8_t { kData = 0, kHeaders = 1, kRst = 3, kSettings = 4, kPing = 6, kGoAway = 7, kWindowUpdate = 8 };

struct Frame {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t stream = 0;
    std::string payload;
};

// A failed connect leaves the descriptor at -1, so ok() has to be asked before anything is sent.
class Connection {
public:
    explicit Connection(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    bool writeAll(const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes writing to
            // a closed peer an error instead of a signal that would end the test program.
            const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += size_t(n);
        }
        return true;
    }
    bool sendFrame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload)
    {
        // The nine-byte frame header: three bytes of length, type, flags, four bytes of stream
        // number, highest byte first. A payload of 16384 bytes has the length bytes 00 40 00.
        std::string f(9, '\0');
        f[0] = char(payload.size() >> 16);
        f[1] = char(payload.size() >> 8);
        f[2] = char(payload.size());
        f[3] = char(type);
        f[4] = char(flags);
        // The top bit of the stream number is reserved and stays 0.
        f[5] = char((stream >> 24) & 0x7f);
        f[6] = char(stream >> 16);
        f[7] = char(stream >> 8);
        f[8] = char(stream);
        return writeAll(f + payload);
    }
    // A whole frame when one is (or becomes, within `ms`) available.
    bool readFrame(Frame& out, int ms)
    {
        while (true) {
            if (buffer_.size() >= 9) {
                const auto b = [&](size_t i) { return uint8_t(buffer_[i]); };
                const size_t len = (size_t(b(0)) << 16) | (size_t(b(1)) << 8) | b(2);
                // Nothing is taken out until the whole frame is there, so a partial one stays
                // buffered for the next call.
                if (buffer_.size() >= 9 + len) {
                    out.type = b(3);
                    out.flags = b(4);
                    out.stream = ((uint32_t(b(5)) & 0x7f) << 24) | (uint32_t(b(6)) << 16) | (uint32_t(b(7)) << 8) | b(8);
                    out.payload = buffer_.substr(9, len);
                    buffer_.erase(0, 9 + len);
                    return true;
                }
            }
            if (!fill(ms))
                return false;
        }
    }
    // Buffers what arrives within `ms`; false when nothing did.
    bool fill(int ms)
    {
        pollfd p { fd_, POLLIN, 0 };
        // A timeout leaves closed_ unset, so a server that is merely quiet is not taken for one
        // that hung up.
        if (closed_ || ::poll(&p, 1, ms) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, size_t(n));
        return true;
    }
    bool closed() const { return closed_; }
    bool writable(int ms)
    {
        pollfd p { fd_, POLLOUT, 0 };
        // poll also returns for errors and hang-ups, so the write bit itself is checked.
        return ::poll(&p, 1, ms) > 0 && (p.revents & POLLOUT);
    }

private:
    int fd_ = -1;
    std::string buffer_;
    bool closed_ = false;
};

// The caller must make sure four bytes exist at that position. The casts to uint8_t keep bytes
// from 0x80 up from turning negative and spilling into the higher ones.
uint32_t be32(const std::string& s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16)
        | (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Literal header field without indexing, new name, no Huffman coding.
void literal(std::string& block, const std::string& name, const std::string& value)
{
    block += char(0x00);
    // One byte holds a length only up to 126, and its clear top bit says the text is not
    // Huffman-coded. The 44 characters of the IndexDocument path give 0x2C.
    block += char(name.size());
    block += name;
    block += char(value.size());
    block += value;
}

// Trailers are HPACK-coded; when the encoder wrote grpc-status and its value
// as plain literals, they can be read back from the block.
void readStatus(const std::string& block, FloodResult& out)
{
    for (const auto& [name, target] : { std::pair<std::string, int> { "grpc-status", 0 }, { "grpc-message", 1 } }) {
        const size_t at = block.find(name);
        if (at == std::string::npos || at + name.size() >= block.size())
            continue;
        // The byte after the name is the value's length: "grpc-status", 01, "8" gives status 8. A
        // value that cannot be read leaves the default in the result.
        const uint8_t lenByte = uint8_t(block[at + name.size()]);
        if (lenByte & 0x80)
            continue; // Huffman-coded value
        const std::string value = block.substr(at + name.size() + 1, lenByte & 0x7f);
        if (target == 0)
            out.grpcStatus = std::atoi(value.c_str());
        else
            out.grpcMessage = value;
    }
}

} // namespace

FloodResult floodUnaryCall(
    const std::string& socketPath, const std::string& method, uint64_t declaredBytes, int idleSeconds)
{
    FloodResult out;
    Connection c(socketPath);
    if (!c.ok())
        return out;
    out.connected = true;
    // HTTP/2 requires this fixed preface first and a SETTINGS frame, which may be empty, right
    // after it.
    if (!c.writeAll("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") || !c.sendFrame(kSettings, 0, 0, {}))
        return out;
    std::string headers;
    // Names with a colon must come before the ordinary headers.
    literal(headers, ":method", "POST");
    literal(headers, ":scheme", "http");
    literal(headers, ":path", method);
    literal(headers, ":authority", "localhost");
    literal(headers, "content-type", "application/grpc");
    literal(headers, "te", "trailers");
    // 0x4 says the headers are complete. The end-of-stream flag stays off because the body
    // follows, and 1 is the first stream a client may open.
    if (!c.sendFrame(kHeaders, 0x4, 1, headers))
        return out;

    // The gRPC prefix, then field 3 (a length-delimited field) filling the rest.
    std::string pending(5, '\0');
    // The first byte stays 0 for "not compressed"; the length follows, highest byte first. 1 GiB
    // gives 00 40 00 00 00.
    pending[1] = char(declaredBytes >> 24);
    pending[2] = char(declaredBytes >> 16);
    pending[3] = char(declaredBytes >> 8);
    pending[4] = char(declaredBytes);
    // The six bytes are the field's tag and its five-byte length, so declaredBytes must be at
    // least 6.
    uint64_t field = declaredBytes - 6;
    pending += char(0x1a);
    for (int i = 0; i < 5; ++i) {
        // Seven bits per byte, lowest first, always spread over five bytes so that the size above
        // holds. For 1 GiB the length 1073741818 becomes FA FF FF FF 03.
        const uint8_t byte = uint8_t(field & 0x7f);
        field >>= 7;
        pending += char(i < 4 ? (byte | 0x80) : byte);
    }
    uint64_t remaining = declaredBytes + 5 - pending.size();

    // Both windows start at the HTTP/2 default. They are signed because a settings change can push
    // the stream's window below zero.
    int64_t connWindow = 65535;
    int64_t streamWindow = 65535;
    const std::string zeros(16384, '\0');
    auto lastProgress = std::chrono::steady_clock::now();
    std::string headerBlock;
    while (!out.streamEnded && !c.closed()) {
        Frame f;
        // Everything already received is handled before more is sent, so a refusal or a larger
        // window takes effect at once.
        while (c.readFrame(f, 0)) {
            if (f.type == kSettings && !(f.flags & 0x1)) {
                for (size_t i = 0; i + 6 <= f.payload.size(); i += 6) {
                    const uint16_t id = uint16_t((uint8_t(f.payload[i]) << 8) | uint8_t(f.payload[i + 1]));
                    // Setting 0x4 is the initial stream window. Only the difference from the
                    // default is added, as data may already have used some of it: 4194304 adds
                    // 4128769. The connection's window is not affected.
                    if (id == 0x4)
                        streamWindow += int64_t(be32(f.payload, i + 2)) - 65535;
                }
                c.sendFrame(kSettings, 0x1, 0, {});
            } else if (f.type == kWindowUpdate && f.payload.size() == 4) {
                (f.stream == 0 ? connWindow : streamWindow) += be32(f.payload, 0) & 0x7fffffff;
            } else if (f.type == kPing && !(f.flags & 0x1)) {
                // A ping has to be answered with the same payload, or the server may take the
                // connection for dead.
                c.sendFrame(kPing, 0x1, 0, f.payload);
            } else if (f.type == kRst && f.stream == 1) {
                out.resetCode = f.payload.size() == 4 ? be32(f.payload, 0) : 0;
                out.streamEnded = true;
            } else if (f.type == kGoAway) {
                out.streamEnded = true;
            } else if (f.type == kHeaders && f.stream == 1) {
                // The opening headers and the trailers both land here; flag 0x1 marks the frame
                // that ends the stream.
                headerBlock += f.payload;
                if (f.flags & 0x1)
                    out.streamEnded = true;
            }
        }
        if (out.streamEnded)
            break;
        // Each data byte counts against both windows, so the smaller one decides.
        const int64_t window = std::min(connWindow, streamWindow);
        if (window > 0 && (remaining > 0 || !pending.empty()) && c.writable(100)) {
            // 16384 is the largest frame a peer must accept by default. The first full one carries
            // the 11 prepared bytes and 16373 zeros.
            const size_t cap = size_t(std::min<int64_t>(window, 16384));
            std::string payload = pending.substr(0, cap);
            pending.erase(0, payload.size());
            const size_t take = size_t(std::min<uint64_t>(cap - payload.size(), remaining));
            payload.append(zeros.data(), take);
            remaining -= take;
            // The end of the request is never flagged, so it is up to the server to end the call.
            if (!c.sendFrame(kData, 0, 1, payload))
                break;
            out.bytesSent += payload.size();
            connWindow -= int64_t(payload.size());
            streamWindow -= int64_t(payload.size());
            lastProgress = std::chrono::steady_clock::now();
        } else {
            c.fill(100);
            // Only sent data counts as progress; settings or pings from the server do not extend
            // the wait.
            if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(idleSeconds))
                break;
        }
    }
    readStatus(headerBlock, out);
    return out;
}

} // namespace skh::test
