/*
 * Decides where the helper's socket lies, prepares its folder and opens connections to it.
 * connectCheckedSocket() examines the socket file and its folder, connects, then checks which user
 * runs the other end. Gathering facts (inspectSocketFile, peerUidOf) is kept apart from judging
 * them (checkSocketFile, checkPeer), and SocketIdentity carries the gathering functions, so a
 * caller can supply others. The judging functions return a refusal text, or nullopt when there is
 * no objection.
 */
#include "app/knowledge/helper/helper_socket.h"

#include "app/knowledge/knowledge_exceptions.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace orv {

QString helperSocketPath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); // private 0700 folder
    return runtime + QStringLiteral("/orvane/skylance_helper.sock");
}

void ensureHelperSocketFolder(const QString& socketPath)
{
    const QString folder = QFileInfo(socketPath).absolutePath();
    const QByteArray path = QFile::encodeName(folder);
    // Makes one level, so the parent must exist. An existing entry is accepted here and examined
    // below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw HelperLaunchException(QStringLiteral("헬퍼 소켓 폴더를 만들 수 없습니다: ") + folder);
    // lstat() does not follow links, so a symbolic link in the folder's place is refused even if
    // it points to a folder.
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw HelperLaunchException(QStringLiteral("헬퍼 소켓 폴더가 폴더가 아닙니다: ") + folder);
    if (st.st_uid != ::geteuid())
        throw HelperLaunchException(
            QStringLiteral("헬퍼 소켓 폴더가 다른 사용자(uid %1)의 것입니다: %2").arg(st.st_uid).arg(folder));
    // Looks for any group or other permission: 0755 & 077 is 055, so the mode is reset to 0700.
    if ((st.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
}

SocketFileFacts inspectSocketFile(const QString& socketPath)
{
    SocketFileFacts f;
    struct stat st { };
    if (::lstat(QFile::encodeName(socketPath).constData(), &st) == 0) {
        f.exists = true;
        f.isSocket = S_ISSOCK(st.st_mode);
        f.ownerUid = st.st_uid;
    }
    struct stat dir { };
    if (::lstat(QFile::encodeName(QFileInfo(socketPath).absolutePath()).constData(), &dir) == 0) {
        f.folderOwnerUid = dir.st_uid;
        f.folderMode = dir.st_mode & 07777;
    }
    return f;
}

std::optional<QString> checkSocketFile(const SocketFileFacts& facts, uid_t ownUid, const QString& socketPath)
{
    if (!facts.exists)
        return std::nullopt; // connecting reports it missing
    if (!facts.isSocket)
        return QStringLiteral("헬퍼 소켓 경로가 소켓이 아니라 사용하지 않습니다: ") + socketPath;
    if (facts.ownerUid != ownUid)
        return QStringLiteral("헬퍼 소켓이 다른 사용자(uid %1)의 것이라 사용하지 않습니다: %2")
            .arg(facts.ownerUid)
            .arg(socketPath);
    // Whoever can write to the folder can replace the socket in it. Mode 0755 passes, as 0755 &
    // 022 is 0; 0775 leaves 020 and is refused.
    if (facts.folderOwnerUid != ownUid || (facts.folderMode & 022) != 0)
        return QStringLiteral(
            "헬퍼 소켓 폴더를 다른 사용자가 바꿀 수 있어 사용하지 않습니다 (uid %1, 권한 %2): %3")
            .arg(facts.folderOwnerUid)
            .arg(QString::number(facts.folderMode, 8))
            .arg(socketPath);
    return std::nullopt;
}

std::optional<QString> checkPeer(uid_t peerUid, uid_t ownUid, const QString& socketPath)
{
    if (peerUid == ownUid)
        return std::nullopt;
    return QStringLiteral("헬퍼 소켓의 상대 프로세스가 다른 사용자(uid %1)라 연결하지 않습니다: %2")
        .arg(peerUid)
        .arg(socketPath);
}

// The uid comes from the kernel's record of the connection, not from anything the peer sends.
std::optional<uid_t> peerUidOf(int fd)
{
    ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return cred.uid;
}

SocketIdentity SocketIdentity::system()
{
    return { [] { return ::geteuid(); }, inspectSocketFile, peerUidOf };
}

// Returns a non-blocking descriptor that the caller must close. Refusals throw
// KnowledgeUnavailableException, while a failing socket() or connect() throws SocketConnectError,
// so callers can tell them apart.
int connectCheckedSocket(const QString& socketPath, const SocketIdentity& identity)
{
    const uid_t own = identity.ownUid();
    if (auto refusal = checkSocketFile(identity.inspect(socketPath), own, socketPath))
        throw KnowledgeUnavailableException(*refusal);

    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The terminating zero has to fit too: with Linux's 108 bytes, a path may have at most 107.
    if (size_t(path.size()) >= sizeof addr.sun_path)
        throw KnowledgeUnavailableException(QStringLiteral("헬퍼 소켓 경로가 너무 깁니다: ") + socketPath);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()) + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SocketConnectError { QString::fromLocal8Bit(std::strerror(errno)) };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw SocketConnectError { QStringLiteral("%1 (%2)").arg(
            QString::fromLocal8Bit(std::strerror(err)), socketPath) };
    }
    // The file may have been replaced between the check and connect(), so the process actually
    // reached is checked as well.
    const auto peer = identity.peerUid(fd);
    if (!peer) {
        ::close(fd);
        throw KnowledgeUnavailableException(
            QStringLiteral("헬퍼 소켓의 상대 프로세스를 확인할 수 없습니다: ") + socketPath);
    }
    if (auto refusal = checkPeer(*peer, own, socketPath)) {
        ::close(fd);
        throw KnowledgeUnavailableException(*refusal);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

} // namespace orv
