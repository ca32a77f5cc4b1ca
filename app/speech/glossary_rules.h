#pragma once

// Text rules of the glossary, kept apart from its table so they can be used
// and checked without a database.

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace orv {

// What the store needs of one glossary row.
struct GlossaryEntry {
    QString term;
    QString misreads;  // one wrong form per line
    bool enabled = true;
    bool operator==(const GlossaryEntry&) const = default;
};

// One pasted line: "term | form, form".
struct GlossaryImportLine {
    QString term;
    QStringList forms;
    bool operator==(const GlossaryImportLine&) const = default;
};

// Wrong forms trimmed, empty ones and the term itself dropped, repeats dropped
// (first position kept), joined with "\n".
QString normalizeMisreads(const QStringList& forms, const QString& term);

// None for a line whose term is empty.
std::optional<GlossaryImportLine> parseGlossaryImportLine(const QString& line);

// The stored forms followed by the new ones not among them; none when nothing is new.
std::optional<QStringList> unitedMisreads(const QString& storedMisreads, const QStringList& newForms);

// The import of pasted lines, one line after the other: a new term is saved
// with its forms, a known term only when it gains forms (saved with the united
// forms). lookup finds the entry holding a term; save stores one line's result
// (existing tells which entry it extends). Returns how many terms were added or changed.
using GlossaryLookup = std::function<std::optional<GlossaryEntry>(const QString& term)>;
using GlossarySave = std::function<void(const QString& term, const QStringList& forms,
                                        const std::optional<GlossaryEntry>& existing)>;
int importGlossaryLines(const QString& text, const GlossaryLookup& lookup, const GlossarySave& save);

// Terms of the enabled entries, in the given (term) order.
QStringList enabledTermsOf(const std::vector<GlossaryEntry>& entriesByTerm);

// Wrong form -> term over the enabled entries; a form under two terms maps to the later one.
QMap<QString, QString> misreadMapOf(const std::vector<GlossaryEntry>& entriesByTerm);

}  // namespace orv
