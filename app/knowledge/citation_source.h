#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

namespace orv {

// One numbered source of an answer (or of a wiki page): a passage of a
// document or of a meeting note, stored as JSON beside the text citing it.
struct CitationSource {
    int index = 0;
    QString documentId;
    QString title;
    QString sourceUri;
    QString sourceType;
    int page = 0;
    QString text;
    double score = 0;
    std::optional<int64_t> at;  // ms into the meeting, when located

    QJsonObject toJson() const;
    // Throws std::invalid_argument without an integer "index" or a text "documentId".
    static CitationSource fromJson(const QJsonObject& json);

    std::optional<QString> meetingId() const;
    std::optional<int64_t> meetingTimeMs() const;
    QString label() const;

    bool operator==(const CitationSource&) const = default;
};

// "제목 (12쪽)", "제목 (슬라이드 4)", "제목 (시트 2)", or the title alone.
QString documentPlaceLabel(const QString& title, const QString& sourceType, int page);

QString encodeCitations(const QList<CitationSource>& sources);
// Bad stored JSON of any kind gives the empty list.
QList<CitationSource> decodeCitations(const std::optional<QString>& text);

std::optional<QString> meetingIdFromSourceUri(const QString& uri);
// The first "[m:ss]" or "[h:mm:ss]" mark of the text, in milliseconds.
std::optional<int64_t> parseBracketTime(const QString& text);
// The time of the passage line that shares the most character pairs with the question.
std::optional<int64_t> locateMeetingTime(const QString& passage, const QString& question);
QSet<QString> bigramsWithoutSpaces(const QString& text);

}  // namespace orv
