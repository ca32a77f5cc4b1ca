#pragma once

#include "app/knowledge/citation_source.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace orv {

// "[Source:1]", "[source 2]", "[출처: 1, 3]", "[Source:1; Source:4]", any case;
// capture 1 is the number list.
const QRegularExpression& citationMarkerPattern();
// The numbers of one marker's list, 1 or more, in order.
QList<int> citedSourceNumbers(const QString& numberList);
QSet<int> citationNumbers(const QString& text);
QList<CitationSource> citedSources(const QString& text, const QList<CitationSource>& sources);
// Markers whose numbers all name a source become "[1, 3]"; the others stay as written.
QString linkCitationMarkers(const QString& text, int sourceCount);

}  // namespace orv
