#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace orv {

// One file a download grant covers.
struct ManifestEntry {
    QString kind;  // "engine" for the speech-engine pack
    QUrl url;
    qint64 sizeBytes = 0;
    QString sha256;
    bool operator==(const ManifestEntry&) const = default;

    // None unless the url is https, the size a whole number and the digest 64 lowercase hex digits.
    static std::optional<ManifestEntry> fromJson(const QJsonObject& json);
};

// A bearer token and the files it opens, held in memory for one download.
struct DownloadGrant {
    QString token;
    QList<ManifestEntry> entries;
    bool operator==(const DownloadGrant&) const = default;

    std::optional<ManifestEntry> engineEntry() const;
    QHash<QString, QString> authHeaders() const;
    // {"token": text, "entries": [...]}; entries that do not pass are dropped.
    static DownloadGrant fromJson(const QJsonObject& json);
};

}  // namespace orv
