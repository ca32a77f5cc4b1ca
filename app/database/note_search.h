#pragma once

#include <QString>

namespace orv {

// True when the query's comparison key is empty or the text's key holds it
// (white space removed, lower case).
bool containsIgnoringWhitespace(const QString& text, const QString& query);

// The query's comparison key with the Hangul syllables it holds: a text
// without one of them cannot hold the key, which spares the full comparison.
class NoteSearchKey {
public:
    explicit NoteSearchKey(const QString& query);
    const QString& key() const { return key_; }
    // As containsIgnoringWhitespace(text, query).
    bool foundIn(const QString& text) const;
    // SQL conditions "instr(column, ?n) > 0", one per syllable, numbered from firstArg.
    QString syllableConditions(const QString& column, int firstArg) const;
    const QString& syllables() const { return syllables_; }

private:
    QString key_;
    QString syllables_;
};

// normalizeKey(text), quicker for text of ASCII and Hangul syllables.
QString noteSearchKeyOf(const QString& text);

// LIKE pattern that finds the key anywhere, with "\", "%" and "_" taken
// literally under ESCAPE '\'.
QString noteSearchLikePattern(const QString& key);

// A column's text with blanks, line feeds, carriage returns and tabs
// removed and NULL read as the empty text, compared with LIKE ?1.
QString noteSearchCondition(const QString& column);

}  // namespace orv
