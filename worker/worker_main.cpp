// The worker executable: orvane-worker <worker name> <socket fd> [arguments...]
#include "worker/worker_runtime.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>

namespace {

// The descriptor must be a number naming an open stream socket.
int parseSocketFd(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || fd < 3 || fd > 1 << 20)
        return -1;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return -1;
    return int(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvane-worker <worker name> <socket fd>\n");
        return 2;
    }
    const int fd = parseSocketFd(argv[2]);
    if (fd < 0) {
        std::fprintf(stderr, "orvane-worker: %s is not a socket descriptor\n", argv[2]);
        return 2;
    }
    // Children the worker starts must not inherit the connection.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    return orv::worker::runWorker(QString::fromLocal8Bit(argv[1]), fd);
}
