#pragma once

// Synthetic engine packs written at test time by scripts/fixtures/make_vq_pack.py.

#include "tests/support/test_env.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace orv::test {

// Writes dir/engine.tpk (and extra files for some flags); returns the pack file.
inline QString makeVqPack(const QString& dir, const QStringList& flags = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{sourceDir() + QStringLiteral("/scripts/fixtures/make_vq_pack.py"), dir} + flags);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("make_vq_pack.py failed: " + p.readAllStandardError().toStdString());
    return dir + QStringLiteral("/engine.tpk");
}

// Token centres of the synthetic joiner: token j at (j + 1) * 0.05, the blank at 0.
inline double centre(int token) { return (token + 1) * 0.05; }

// One 0.08 s frame (1280 samples) per value: the encoder gives the value back.
inline std::vector<float> frameSignal(const std::vector<double>& values)
{
    std::vector<float> out;
    for (double v : values)
        out.insert(out.end(), 1280, float(v));
    return out;
}

// Token ids of the synthetic table.
enum VqToken { kHello = 0, kWor = 1, kLd = 2, kO = 3, kNeul = 4, kEC = 5, k95 = 6, k88 = 7, kThe = 16, kBlank = 17 };

}  // namespace orv::test
