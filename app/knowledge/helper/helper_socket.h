#pragma once

#include <sys/types.h>

#include <QString>
#include <functional>
#include <optional>

namespace orv {

// $XDG_RUNTIME_DIR/orvane/skylance_helper.sock: a private folder of the user,
// never the shared temporary directory. Computed afresh at each use.
QString helperSocketPath();

// Creates the socket's folder with mode 0700, or tightens an existing one of
// ours. Throws HelperLaunchException when it belongs to another user.
void ensureHelperSocketFolder(const QString& socketPath);

// What the app knows about the socket before it connects.
struct SocketFileFacts {
    bool exists = false;
    bool isSocket = false;
    uid_t ownerUid = 0;
    uid_t folderOwnerUid = 0;
    unsigned folderMode = 0; // permission bits of the folder
};

// Reads the facts with lstat (links are not followed).
SocketFileFacts inspectSocketFile(const QString& socketPath);

// Null when the file may be used by `ownUid`; otherwise the reason. A socket
// of another user (squatted) or in a folder others can write is refused.
std::optional<QString> checkSocketFile(const SocketFileFacts& facts, uid_t ownUid, const QString& socketPath);
// Null when the peer at the other end runs as `ownUid`.
std::optional<QString> checkPeer(uid_t peerUid, uid_t ownUid, const QString& socketPath);

// Whose process is at the other end of a connected socket (SO_PEERCRED).
std::optional<uid_t> peerUidOf(int fd);

// Identity facts the client checks; tests inject other values.
struct SocketIdentity {
    std::function<uid_t()> ownUid;
    std::function<SocketFileFacts(const QString&)> inspect;
    std::function<std::optional<uid_t>(int fd)> peerUid;
    static SocketIdentity system();
};

// A socket-level failure (the OS refused the connection); the client treats
// it as a lost connection.
struct SocketConnectError {
    QString message;
};

// Checks the file, connects, checks the peer; returns the connected fd.
// Throws KnowledgeUnavailableException for a refused socket or peer and
// SocketConnectError when the connection itself fails.
int connectCheckedSocket(const QString& socketPath, const SocketIdentity& identity);

} // namespace orv
