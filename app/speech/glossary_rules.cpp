/*
 * Cleans, parses and merges glossary terms with their wrong forms as plain text work. An import
 * parses each line, looks up its term, unites old and new forms and saves only what changed;
 * storage is reached solely through the two callbacks. The last two functions turn enabled entries
 * into a term list and a correction map.
 */
#include "app/speech/glossary_rules.h"

#include "app/core/text_lists.h"

#include <QSet>

namespace orv {

QString normalizeMisreads(const QStringList& forms, const QString& term)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& f : forms) {
        const QString t = f.trimmed();
        // For the term "abc", the forms " x", "abc", "x" and "" leave just "x".
        if (t.isEmpty() || t == term || seen.contains(t))
            continue;
        seen.insert(t);
        kept << t;
    }
    return kept.join(u'\n');
}

std::optional<GlossaryImportLine> parseGlossaryImportLine(const QString& line)
{
    const QStringList parts = line.split(u'|');
    // split() gives at least one part even for an empty line, so first() is valid.
    const QString term = parts.first().trimmed();
    if (term.isEmpty())
        return std::nullopt;
    GlossaryImportLine out{term, {}};
    // Further bars act as commas: "t | a | b" passes " a , b" to splitList().
    if (parts.size() > 1)
        out.forms = splitList(parts.mid(1).join(u','));
    return out;
}

std::optional<QStringList> unitedMisreads(const QString& storedMisreads, const QStringList& newForms)
{
    QStringList united = splitList(storedMisreads);
    bool added = false;
    for (const QString& f : newForms) {
        // The check runs against the growing list, so a form repeated within newForms is added
        // once.
        if (!united.contains(f)) {
            united << f;
            added = true;
        }
    }
    if (!added)
        return std::nullopt;
    return united;
}

int importGlossaryLines(const QString& text, const GlossaryLookup& lookup, const GlossarySave& save)
{
    int count = 0;
    for (const QString& line : text.split(u'\n')) {
        const auto parsed = parseGlossaryImportLine(line);
        if (!parsed)
            continue;
        // Looked up line by line after earlier saves, so a term pasted twice can extend its own
        // first entry if lookup sees those saves.
        const auto existing = lookup(parsed->term);
        if (!existing) {
            save(parsed->term, parsed->forms, existing);
            ++count;
            continue;
        }
        const auto united = unitedMisreads(existing->misreads, parsed->forms);
        // A known term that gains no form is neither saved nor counted.
        if (!united)
            continue;
        save(parsed->term, *united, existing);
        ++count;
    }
    return count;
}

QStringList enabledTermsOf(const std::vector<GlossaryEntry>& entriesByTerm)
{
    QStringList out;
    for (const auto& e : entriesByTerm)
        if (e.enabled)
            out << e.term;
    return out;
}

QMap<QString, QString> misreadMapOf(const std::vector<GlossaryEntry>& entriesByTerm)
{
    QMap<QString, QString> map;
    for (const auto& e : entriesByTerm) {
        if (!e.enabled)
            continue;
        for (const QString& form : splitList(e.misreads))
            map[form] = e.term;
    }
    return map;
}

}  // namespace orv
