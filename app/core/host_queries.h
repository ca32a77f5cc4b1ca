#pragma once

#include "app/core/parse_exception.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace orv {

class Messenger;

// Asks the host ("skylance/knowledge", "pickFiles") for files and folders to
// import. No answer or a host without the method gives the empty list; a host
// error becomes ParseException with its message, else its code.
QCoro::Task<QStringList> pickFilesAndFolders(Messenger* messenger = nullptr);

// What a pick is for; the host's chooser says so and filters by it.
enum class PickPurpose { documents, noteFiles, modelFile, packFile };
QCoro::Task<QStringList> pickFilesAndFolders(PickPurpose purpose, Messenger* messenger = nullptr);

// Whether the host has an in-app updater at all ("orvane/updater",
// "available"); not whether a newer version exists. No answer, a host
// without the method and a host error all give false.
QCoro::Task<bool> isUpdaterAvailable(Messenger* messenger = nullptr);

}  // namespace orv
