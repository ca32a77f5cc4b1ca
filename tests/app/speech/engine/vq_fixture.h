#pragma once

// Synthetic engine packs written at test time by scripts/fixtures/make_vq_pack.py.

#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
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

// A 16 kHz mono 16-bit track.
inline void writeTrack(const QString& path, const std::vector<float>& samples)
{
    QByteArray data;
    for (float s : samples) {
        const qint16 v = qint16(std::clamp(std::lround(s * 32768.0), -32768L, 32767L));
        uchar b[2];
        qToLittleEndian(v, b);
        data.append(reinterpret_cast<const char*>(b), 2);
    }
    QByteArray h("RIFF");
    auto u32 = [&h](quint32 v) { uchar b[4]; qToLittleEndian(v, b); h.append(reinterpret_cast<const char*>(b), 4); };
    auto u16 = [&h](quint16 v) { uchar b[2]; qToLittleEndian(v, b); h.append(reinterpret_cast<const char*>(b), 2); };
    u32(quint32(36 + data.size()));
    h += "WAVEfmt ";
    u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    h += "data";
    u32(quint32(data.size()));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(h + data) != h.size() + data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Pieces of (seconds, constant value) at 16 kHz.
inline std::vector<float> pieces(std::initializer_list<std::pair<double, float>> parts)
{
    std::vector<float> out;
    for (const auto& [seconds, value] : parts)
        out.insert(out.end(), size_t(seconds * 16000), value);
    return out;
}

}  // namespace orv::test
