/*
 * Adds up file sizes under a folder and offers the same sum as an awaitable task, so the blocking
 * walk stays off the calling thread. Folders closed to the process are skipped and missing from
 * the total; other errors give 0 rather than a partial sum.
 */
#include "app/screens/settings/models/storage_size.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <system_error>

namespace orv {

qint64 recordingsSizeBytes(const QString& directory)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root(directory.toStdString());
    // symlink_status does not follow links, so a root that is itself a link also gives 0.
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return 0;
    qint64 total = 0;
    // Without follow_directory_symlink the walk never enters a linked folder.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return 0;
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            return 0;
        if (fs::is_regular_file(status)) {
            const auto size = it->file_size(ec);
            if (ec)
                return 0;
            total += qint64(size);
        }
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so that
    // error is seen only here.
    return ec ? 0 : total;
}

QCoro::Task<qint64> measureRecordings(QString directory)
{
    QFuture<qint64> measuring = QtConcurrent::run([directory] { return recordingsSizeBytes(directory); });
    const qint64 bytes = co_await measuring;
    co_return bytes;
}

}  // namespace orv
