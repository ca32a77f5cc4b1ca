/*
 * Keeps glossary rows in the database and applies the glossary text rules around each read and
 * write. saveTerm() is the path for additions and full edits, and importLines() goes through it
 * for each line that changes something. The readers load the rows in term order and reduce them to
 * enabled terms or a misread map.
 */
#include "app/speech/glossary_store.h"

#include "app/speech/glossary_rules.h"

#include <QDateTime>
#include <QUuid>
#include <stdexcept>

namespace orv {

namespace {

SqlSelect byTerm()
{
    SqlSelect q;
    q.orderBy = QStringLiteral("term ASC");
    return q;
}

// Copies just the fields the text rules need, keeping the row order.
std::vector<GlossaryEntry> entries(const std::vector<GlossaryTermRow>& rows)
{
    std::vector<GlossaryEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back(GlossaryEntry{r.term(), r.misreads(), r.enabled()});
    return out;
}

}  // namespace

QCoro::Task<std::vector<GlossaryTermRow>> GlossaryStore::allTerms()
{
    co_return co_await db_.select(db_.glossaryTerms(), byTerm());
}

std::shared_ptr<SqlWatch<std::vector<GlossaryTermRow>>> GlossaryStore::watchTerms()
{
    return db_.watchSelect(db_.glossaryTerms(), byTerm());
}

// Matches the text exactly as given, so callers pass a trimmed term.
QCoro::Task<std::optional<GlossaryTermRow>> GlossaryStore::rowWithTerm(QString term)
{
    SqlSelect q;
    q.where = QStringLiteral("term = ?");
    q.args.push_back(SqlValue(term));
    co_return co_await db_.selectOne(db_.glossaryTerms(), std::move(q));
}

QCoro::Task<QString> GlossaryStore::saveTerm(QStringList misreads, QString term, std::optional<QString> id,
                                             QString memo, bool enabled)
{
    // Trimmed before the lookup, so " abc " and "abc" count as the same term.
    const QString trimmed = term.trimmed();
    if (trimmed.isEmpty())
        throw std::invalid_argument("용어가 비었습니다");
    const std::optional<GlossaryTermRow> holder = co_await rowWithTerm(trimmed);
    // A row may keep its own term: with id "1", a holder with id "1" passes, while a holder with
    // id "2", or any holder when no id is given, is a duplicate.
    if (holder && (!id || holder->id() != *id))
        throw DuplicateGlossaryTermException(trimmed);

    const QString rowId = id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The current time serves new rows; an existing row keeps its creation time, which the upsert
    // below would otherwise overwrite. An id without a row is inserted under that id.
    qint64 createdAt = QDateTime::currentMSecsSinceEpoch();
    if (id) {
        SqlSelect q;
        q.where = QStringLiteral("id = ?");
        q.args.push_back(SqlValue(*id));
        const std::optional<GlossaryTermRow> existing = co_await db_.selectOne(db_.glossaryTerms(), std::move(q));
        if (existing)
            createdAt = existing->createdAt();
    }
    GlossaryTermsCompanion row = GlossaryTermsCompanion::insert(rowId, trimmed, createdAt);
    row.misreads = normalizeMisreads(misreads, trimmed);
    // Memo and enabled are written on each save, so a caller that omits them resets them to empty
    // and true.
    row.memo = memo.trimmed();
    row.enabled = enabled;
    co_await db_.upsert(db_.glossaryTerms(), std::move(row));
    co_return rowId;
}

QCoro::Task<int> GlossaryStore::importLines(QString text)
{
    int count = 0;
    const QStringList lines = text.split(u'\n');
    for (const QString& line : lines) {
        const std::optional<GlossaryImportLine> parsed = parseGlossaryImportLine(line);
        if (!parsed)
            continue;
        // Each line is awaited before the next, so a later line with the same term finds the row
        // just saved and extends it.
        const std::optional<GlossaryTermRow> existing = co_await rowWithTerm(parsed->term);
        if (!existing) {
            co_await saveTerm(parsed->forms, parsed->term);
            ++count;
            continue;
        }
        const std::optional<QStringList> united = unitedMisreads(existing->misreads(), parsed->forms);
        if (!united)
            continue;
        // Passes the stored memo and enabled flag back in; without them the defaults would clear
        // the memo and switch a disabled term on.
        co_await saveTerm(*united, parsed->term, existing->id(), existing->memo(), existing->enabled());
        ++count;
    }
    co_return count;
}

QCoro::Task<void> GlossaryStore::deleteTerm(QString id)
{
    SqlArgs args;
    args.push_back(SqlValue(id));
    co_await db_.deleteWhere(db_.glossaryTerms(), QStringLiteral("id = ?"), std::move(args));
}

QCoro::Task<void> GlossaryStore::setEnabled(QString id, bool enabled)
{
    // Only the enabled value is filled in, so the update needs neither the term nor its forms.
    GlossaryTermsCompanion values;
    values.enabled = enabled;
    SqlArgs args;
    args.push_back(SqlValue(id));
    co_await db_.update(db_.glossaryTerms(), std::move(values), QStringLiteral("id = ?"), std::move(args));
}

QCoro::Task<QStringList> GlossaryStore::enabledTerms()
{
    const auto rows = co_await allTerms();
    co_return enabledTermsOf(entries(rows));
}

QCoro::Task<QMap<QString, QString>> GlossaryStore::misreadMap()
{
    const auto rows = co_await allTerms();
    // Term order decides conflicts: a form listed under both "A" and "B" maps to "B".
    co_return misreadMapOf(entries(rows));
}

}  // namespace orv
