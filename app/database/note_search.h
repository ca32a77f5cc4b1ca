#pragma once

#include <QString>

namespace orv {

// True when the query's comparison key is empty or the text's key holds it
// (white space removed, lower case).
bool containsIgnoringWhitespace(const QString& text, const QString& query);

// LIKE pattern that finds the key anywhere, with "\", "%" and "_" taken
// literally under ESCAPE '\'.
QString noteSearchLikePattern(const QString& key);

// A column's text with blanks, line feeds, carriage returns and tabs
// removed and NULL read as the empty text, compared with LIKE ?1.
QString noteSearchCondition(const QString& column);

}  // namespace orv
