#pragma once

#include <QString>

namespace orv::test {

// Folders the build hands to every test through the environment.
QString binDir();        // built executables (worker, host, helper)
QString prebuiltDir();   // unpacked prebuilt engines
QString testdataDir();   // shared speech and voice-activity test data
QString sourceDir();     // the source tree

// Points HOME and the XDG folders (config, data, cache, runtime) into `home`,
// for a case that runs in its own process and so owns its environment.
void useHome(const QString& home);

}  // namespace orv::test
