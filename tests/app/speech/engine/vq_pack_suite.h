/*
 * Generates a pack before a suite's first test and removes it after the last, so the Python script
 * runs once per suite. The Pack parameter supplies only the script's flags. Tests share the pack
 * through static pointers, so a test that changes a pack must make its own.
 */
#pragma once

// A test suite over one synthetic engine pack, written once for the suite.

#include "app/speech/engine/engine_pack.h"
#include "tests/app/speech/engine/vq_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::test {

struct OfflinePack {
    static QStringList flags() { return {}; }
};
struct StreamingPack {
    static QStringList flags() { return {QStringLiteral("--streaming")}; }
};
struct DiarizerPack {
    static QStringList flags() { return {QStringLiteral("--diarizer")}; }
};

template <typename Pack> class VqPackSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        root = new EnginePackRoot(makeVqPack(dir->path(), Pack::flags()));
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
        delete dir;
        dir = nullptr;
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline EnginePackRoot* root = nullptr;
};

}  // namespace orv::test
