#pragma once

#include <cstdint>
#include <string>

namespace skh::test {

// What a hostile client saw after announcing one large gRPC message and
// pushing its bytes for as long as the server would take them.
struct FloodResult {
    bool connected = false;
    uint64_t bytesSent = 0;       // message bytes the server's windows let through
    bool streamEnded = false;     // trailers, a reset or a goaway arrived
    int grpcStatus = -1;          // from the trailers when readable, else -1
    std::string grpcMessage;      // likewise
    uint32_t resetCode = 0;       // RST_STREAM error code when reset
};

// Speaks HTTP/2 over the unix socket by hand, so a message of `declaredBytes`
// can be announced and sent piecewise without ever holding it in memory.
// Gives up after `idleSeconds` without progress.
FloodResult floodUnaryCall(const std::string& socketPath, const std::string& method, uint64_t declaredBytes,
    int idleSeconds = 10);

} // namespace skh::test
