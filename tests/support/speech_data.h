#pragma once

// The shared speech test data and what the tests read from it.

#include "app/speech/wav_reader.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QtEndian>
#include <cstdint>
#include <vector>

namespace orv::test {

// A file of the speech test data ("jfk.wav", the voice-activity model, ...).
inline QString speechData(const char* name)
{
    return testdataDir() + QStringLiteral("/whisper/") + QString::fromUtf8(name);
}

// jfk.wav as 16 kHz float samples, read once.
inline const std::vector<float>& jfkSamples()
{
    static const std::vector<float> samples = WavReader::readAll(speechData("jfk.wav"));
    return samples;
}

// The data size a WAV file's 44-byte header states; 0 without a header.
inline uint32_t wavHeaderDataSize(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray h = f.read(44);
    return h.size() == 44 ? qFromLittleEndian<quint32>(h.constData() + 40) : 0;
}

}  // namespace orv::test
