/*
 * Exposes the summary repository's templates as a live list plus save and delete, both forwarded
 * to that repository. Lists come from a query on the templates table, while writes reach the list
 * through the watch on that table.
 */
#include "app/database/template_store.h"

namespace orv {

TemplateStore::TemplateStore(SummaryRepository& summaries) : summaries_(summaries) {}

Stream<std::vector<SummaryTemplate>> TemplateStore::watchTemplates()
{
    AppDatabase& db = summaries_.database();
    const SummaryTemplatesTable table = db.summaryTemplates();
    // The table name passed here decides which changes trigger a re-read.
    return db.watch<std::vector<SummaryTemplate>>({table.sqlTableName()}, [table](SqlSession& s) {
        std::vector<SummaryTemplate> out;
        for (const SummaryTemplateRow& r : s.select(table, {.orderBy = QStringLiteral("\"created_at\" ASC")}))
            out.push_back({r.id(), r.title(), r.body()});
        return out;
    });
}

QCoro::Task<QString> TemplateStore::saveTemplate(QString title, QString body, std::optional<QString> id)
{
    auto task = summaries_.saveTemplate(title, body, id);
    co_return co_await std::move(task);
}

QCoro::Task<void> TemplateStore::deleteTemplate(QString id)
{
    auto task = summaries_.deleteTemplate(id);
    co_await std::move(task);
}

}  // namespace orv
