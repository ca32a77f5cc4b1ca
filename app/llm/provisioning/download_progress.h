#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace orv {

// Bytes of the file present so far (kept ones included) and its expected size.
struct DownloadProgress {
    qint64 received = 0;
    qint64 total = 0;
    bool operator==(const DownloadProgress&) const = default;
};

}  // namespace orv

Q_DECLARE_METATYPE(orv::DownloadProgress)
