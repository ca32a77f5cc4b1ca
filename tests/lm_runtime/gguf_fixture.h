#pragma once

#include <QString>
#include <QStringList>

namespace orv::test {

// Path of a random-weight GGUF written by scripts/fixtures/make_gguf.py with
// these arguments. Files are kept per argument set in the build tree and
// written atomically, so parallel tests share them. Fails the test on error.
QString ggufFixture(const QStringList& arguments = {});

// The unpacked llama.cpp engine folder.
QString llamaEngineDir();

}  // namespace orv::test
