#include "app/llm/provisioning/live_speed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace orv {

std::optional<LiveSpeed> readLiveSpeed(const QString& path, const QString& model, int cores)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(4096));
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    LiveSpeed s;
    s.model = o.value(QStringLiteral("model")).toString();
    s.cores = o.value(QStringLiteral("cores")).toInt();
    s.ratio = o.value(QStringLiteral("ratio")).toDouble(-1);
    if (s.model != model || s.cores != cores || !std::isfinite(s.ratio) || s.ratio < 0)
        return std::nullopt;
    return s;
}

bool writeLiveSpeed(const QString& path, const LiveSpeed& speed)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject o{{QStringLiteral("model"), speed.model},
                        {QStringLiteral("cores"), speed.cores},
                        {QStringLiteral("ratio"), speed.ratio}};
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return file.commit();
}

}  // namespace orv
