#pragma once

#include "app/core/app_exception.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

// The file could not be read while hashing.
ORV_DECLARE_EXCEPTION(DigestException, AppException)

// A stop request for a running digest; any thread may set it.
using DigestStop = std::shared_ptr<std::atomic_bool>;
inline DigestStop makeDigestStop() { return std::make_shared<std::atomic_bool>(false); }

// SHA-256 of a file as 64 lowercase hex digits, computed on a short-lived
// thread in 1 MiB reads so the main thread keeps running. None when stopped
// (the flag is checked before every read). Fails with DigestException.
// onHashed, when given, hears the bytes read so far on the caller's thread,
// a few times a second while the digest runs.
using HashedFn = std::function<void(qint64 bytesRead)>;
QCoro::Task<std::optional<QString>> sha256OfFile(QString path, DigestStop stop = makeDigestStop(),
                                                 HashedFn onHashed = {});

}  // namespace orv
