/*
 * Parses the JSON of a download grant into a token and checked file entries, and builds the
 * authorization header from the token. Each entry passes through ManifestEntry::fromJson, and one
 * that fails is left out without failing the grant, so callers must expect an empty list. A
 * missing token is not reported either; it leaves the field empty.
 */
#include "app/llm/provisioning/download_grant.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

namespace orv {

std::optional<ManifestEntry> ManifestEntry::fromJson(const QJsonObject& json)
{
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    const QJsonValue kind = json.value(QStringLiteral("kind"));
    const QJsonValue url = json.value(QStringLiteral("url"));
    const QJsonValue size = json.value(QStringLiteral("sizeBytes"));
    const QJsonValue sha = json.value(QStringLiteral("sha256"));
    if (!kind.isString() || !url.isString() || !size.isDouble() || !sha.isString())
        return std::nullopt;
    const double bytes = size.toDouble();
    // JSON numbers arrive as doubles. The limit lies just under 2^53 (about 9.007e15), below which
    // doubles hold whole numbers exactly, so the cast to qint64 loses nothing; 1.5 is refused, 0
    // passes.
    if (!std::isfinite(bytes) || std::floor(bytes) != bytes || bytes < 0 || bytes > 9.0e15)
        return std::nullopt;
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        return std::nullopt;
    if (!digest.match(sha.toString()).hasMatch())
        return std::nullopt;
    return ManifestEntry{kind.toString(), parsed, qint64(bytes), sha.toString()};
}

std::optional<ManifestEntry> DownloadGrant::engineEntry() const
{
    // With several engine entries, the first in the grant's order wins.
    for (const ManifestEntry& e : entries)
        if (e.kind == QLatin1String("engine"))
            return e;
    return std::nullopt;
}

QHash<QString, QString> DownloadGrant::authHeaders() const
{
    return {{QStringLiteral("authorization"), QStringLiteral("Bearer ") + token}};
}

DownloadGrant DownloadGrant::fromJson(const QJsonObject& json)
{
    DownloadGrant grant;
    grant.token = json.value(QStringLiteral("token")).toString();
    for (const QJsonValue& v : json.value(QStringLiteral("entries")).toArray()) {
        if (!v.isObject())
            continue;
        if (auto entry = ManifestEntry::fromJson(v.toObject()))
            grant.entries.append(*entry);
    }
    return grant;
}

}  // namespace orv
