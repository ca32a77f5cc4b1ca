#pragma once

#include <QString>

namespace orv::test {

// Writes a small random-weight embedding GGUF (llama architecture, real BPE
// vocabulary, the given pooling) into `folder` with scripts/fixtures/make_gguf.py
// and returns its path. Fails the current test on error.
QString makeEmbeddingGguf(
    const QString& folder, const QString& pooling = QStringLiteral("mean"), int embd = 64);

} // namespace orv::test
