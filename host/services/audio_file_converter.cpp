#include "host/services/audio_file_converter.h"

#include "host/services/audio_decoder.h"

#include <QSaveFile>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace orv::host {

using namespace av;

QByteArray AudioFileConverter::header(uint32_t dataBytes)
{
    QByteArray h(44, '\0');
    char* p = h.data();
    auto put32 = [&](int at, uint32_t v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, uint16_t v) { qToLittleEndian<quint16>(v, p + at); };
    memcpy(p, "RIFF", 4);
    put32(4, dataBytes + 36);
    memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 16000);
    put32(28, 32000);
    put16(32, 2);
    put16(34, 16);
    memcpy(p + 36, "data", 4);
    put32(40, dataBytes);
    return h;
}

int64_t AudioFileConverter::convert(const QString& source, const QString& destination)
{
    AudioDecoder decoder(source);
    ChannelLayout mono;
    av_channel_layout_default(&mono.layout, 1);
    SwrPtr swr = makeResampler(decoder.codec(), &mono.layout, AV_SAMPLE_FMT_S16, sampleRate);

    openParent(destination);
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        fail(out.errorString());
    if (out.write(header(0)) != 44)
        fail(out.errorString());

    // Largest data size the 32-bit size fields can describe.
    constexpr uint64_t kMaxData = 0xFFFFFFFFull - 36;
    uint64_t total = 0;
    std::vector<int16_t> buffer;
    auto writeSamples = [&](const uint8_t** in, int inSamples) {
        const int room = swr_get_out_samples(swr.get(), inSamples);
        if (room <= 0)
            return;
        buffer.resize(size_t(room));
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(buffer.data())};
        const int got = swr_convert(swr.get(), outPlanes, room, in, inSamples);
        if (got < 0)
            fail(kConvertFailed);
        const qint64 bytes = qint64(got) * 2;
        if (total + uint64_t(bytes) > kMaxData)
            fail(kConvertFailed);
        if (out.write(reinterpret_cast<const char*>(buffer.data()), bytes) != bytes)
            fail(out.errorString());
        total += uint64_t(bytes);
    };
    decoder.run([&](AVFrame* frame) {
        writeSamples(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    });
    writeSamples(nullptr, 0);

    if (!out.seek(0) || out.write(header(uint32_t(total))) != 44)
        fail(out.errorString());
    if (!out.commit())
        fail(out.errorString());
    return int64_t(total / 2) * 1000 / sampleRate;
}

}  // namespace orv::host
