// Converts one file in a process of its own and prints the outcome and the
// process's peak resident memory, so a test can bound what a conversion costs.

#include "host/services/audio_file_converter.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString src = QString::fromLocal8Bit(argv[1]);
    const QString dst = QString::fromLocal8Bit(argv[2]);
    try {
        const int64_t ms = orv::host::AudioFileConverter::convert(src, dst);
        std::printf("ok %lld\n", static_cast<long long>(ms));
    } catch (const orv::host::AudioConversionFailure& e) {
        std::printf("fail %s\n", e.message().toUtf8().constData());
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                std::printf("%s\n", line.simplified().constData());
    return 0;
}
