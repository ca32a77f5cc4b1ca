#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

// One numbered source of a wiki page (the chat's citation record, as far as
// the wiki fills it).
struct WikiSource {
    int index = 0;
    QString documentId;
    QString title;
    QString sourceUri;
    QString sourceType;
    int page = 0;
    QString text;
    double score = 0;
    int chunkIndex = 0;  // ordering only, not stored
    bool operator==(const WikiSource&) const = default;

    // "제목 (12쪽)", "제목 (슬라이드 4)", "제목 (시트 2)", or the title alone.
    QString label() const;
};

// "[Source:" + index + "] " + label + "\n" + the trimmed text.
QString sourceBlock(const WikiSource& source);
QString encodeWikiSources(const QList<WikiSource>& sources);

struct WikiConflict {
    int a = 0;
    int b = 0;
    QString about;
    QString claimA;
    QString claimB;
    bool operator==(const WikiConflict&) const = default;

    QJsonObject toJson() const;
    static std::optional<WikiConflict> fromJson(const QJsonObject& o);
};

QString encodeWikiConflicts(const QList<WikiConflict>& conflicts);
QList<WikiConflict> parseWikiConflicts(const std::optional<QString>& text);
// Up to four pairs of positions of sources from different documents.
std::vector<std::pair<int, int>> wikiConflictPairs(const QList<WikiSource>& sources);
std::optional<WikiConflict> parseConflictAnswer(const std::optional<QJsonValue>& answer, const WikiSource& a,
                                                const WikiSource& b);

}  // namespace orv
