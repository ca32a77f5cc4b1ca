// skylance_helper --socket <path> --data-dir <dir>
// The knowledge helper: indexes documents and answers similarity searches
// over gRPC on a unix socket that only the same user may use.
#include "helper/llama_embedder.h"
#include "helper/message_guard.h"
#include "helper/peer_acceptor.h"
#include "helper/rag_service.h"
#include "skylance/helper/v1/limits.h"

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#ifndef SKH_DEFAULT_VEC_PATH
#define SKH_DEFAULT_VEC_PATH ""
#endif

namespace {

// Held for the whole of each logLine call, which reaches this lock from the main thread, the gRPC
// handlers, the acceptor and the guard's threads.
std::mutex g_logMutex;

// Writes one UTC-stamped line to stderr. The lock also covers std::gmtime, whose result lives in a
// static buffer that two threads must not fill at once.
void logLine(const std::string& line)
{
    std::lock_guard lock(g_logMutex);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
    std::cerr << stamp << " [skylance_helper] " << line << std::endl;
}

// Picks the extension by precedence: a non-empty SKH_VEC_PATH, then the file beside the
// installation, then the build's default. The environment value is taken as it is, with no check
// that the file exists.
std::string vecExtensionPath()
{
    if (const char* env = std::getenv("SKH_VEC_PATH"); env && *env)
        return env;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two parents up from the executable: /opt/x/bin/skylance_helper gives /opt/x/lib/vec0.so.
        const auto beside = exe.parent_path().parent_path() / "lib" / "vec0.so";
        if (std::filesystem::is_regular_file(beside, ec))
            return beside.string();
    }
    return SKH_DEFAULT_VEC_PATH;
}

int usage()
{
    std::cerr << "usage: skylance_helper --socket <path> --data-dir <dir>\n";
    return 2;
}

} // namespace

// Exit codes: 2 for bad arguments, 1 for a fatal error, 0 after a stop signal or when another
// helper already serves the socket.
int main(int argc, char** argv)
{
    std::string socketPath;
    std::string dataDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails the i + 1 test and falls through to
        // usage().
        if (arg == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else if (arg == "--data-dir" && i + 1 < argc)
            dataDir = argv[++i];
        else
            return usage();
    }
    if (socketPath.empty() || dataDir.empty())
        return usage();

    // Signals are taken by sigwait below, not by whichever thread runs.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Must come before any thread is started: threads inherit the mask, and a stop signal
    // delivered to one that lacks it would kill the process instead of waking sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        std::filesystem::create_directories(dataDir);
        ::chmod(dataDir.c_str(), 0700);
        // The index is derived from the app's documents: a damaged file is
        // kept aside and the app indexes its documents again into a fresh one.
        std::filesystem::path aside;
        auto opened = skh::VectorStore::openOrReplaceDamaged(
            std::filesystem::path(dataDir) / "index.db", vecExtensionPath(), &aside);
        skh::VectorStore& store = *opened;
        if (!aside.empty())
            logLine("index damaged; kept as " + aside.string() + ", starting with an empty index");
        if (const int repaired = store.repairChunkTexts(); repaired > 0)
            logLine("repaired " + std::to_string(repaired) + " chunk texts cut inside a character");

        // Half the cores, between 1 and 8: 6 cores give 3 threads and 32 give 8. An unknown core
        // count is reported as 0 and still gives 1.
        const int threads = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
        const std::string llamaDir = skh::defaultLlamaDir();
        // Declared after the store and before the server, guard and acceptor. Locals are destroyed
        // in reverse, so whatever still uses the service or the store goes first.
        skh::RagService service(
            store,
            [llamaDir, threads](const std::string& path) {
                return std::make_unique<skh::LlamaEmbedder>(llamaDir, path, threads);
            },
            logLine);

        grpc::ServerBuilder builder;
        builder.SetMaxReceiveMessageSize(skylance::helper::v1::kMaxMessageBytes);
        builder.SetMaxSendMessageSize(skylance::helper::v1::kMaxMessageBytes);
        builder.RegisterService(&service);
        // No listening port is added to the builder; connections reach this server through
        // AddInsecureChannelFromFd below.
        std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
        if (!server)
            throw std::runtime_error("cannot start the gRPC server");

        skh::MessageGuard guard(uint32_t(skylance::helper::v1::kMaxMessageBytes), logLine);
        // The callback runs on the acceptor's thread. When adopt() returns -1 the guard has
        // already closed the client's socket, so nothing is left to do here.
        skh::PeerAcceptor acceptor(
            socketPath,
            [&server, &guard](int fd) {
                if (const int inner = guard.adopt(fd); inner >= 0)
                    grpc::AddInsecureChannelFromFd(server.get(), inner);
            },
            logLine);
        try {
            // A busy socket means the work is already being done, so it ends with 0. Other setup
            // errors pass to the outer handler and end with 1.
            acceptor.start();
        } catch (const skh::SocketBusyError& e) {
            logLine(e.what());
            server->Shutdown();
            return 0;
        }
        logLine("serving on " + socketPath + " (pid " + std::to_string(::getpid()) + ", "
            + std::to_string(store.chunkCount()) + " chunks)");

        int sig = 0;
        sigwait(&stopSignals, &sig);
        logLine("stopping on signal " + std::to_string(sig));
        // Stops from the outside in: no new connections, then the existing links are cut, then
        // handlers still running get two seconds before gRPC cancels their calls.
        acceptor.stop();
        guard.stop();
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        server->Wait();
        return 0;
    } catch (const std::exception& e) {
        logLine(std::string("fatal: ") + e.what());
        return 1;
    }
}
