#pragma once

#include "app/database/summary_template.h"
#include "app/database/summary_repository.h"

namespace orv {

// The template picker's view of the summary repository.
class TemplateStore {
public:
    explicit TemplateStore(SummaryRepository& summaries);

    // Templates by creation time; re-delivered after every change.
    Stream<std::vector<SummaryTemplate>> watchTemplates();
    QCoro::Task<QString> saveTemplate(QString title, QString body, std::optional<QString> id = std::nullopt);
    QCoro::Task<void> deleteTemplate(QString id);

private:
    SummaryRepository& summaries_;
};

}  // namespace orv
