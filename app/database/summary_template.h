#pragma once

#include <QString>
#include <vector>

namespace orv {

// A summary template: built-in or the user's own.
struct SummaryTemplate {
    QString id;
    QString title;
    QString body;
    bool operator==(const SummaryTemplate&) const = default;
};

// The nine templates every user has, in their order.
const std::vector<SummaryTemplate>& builtInSummaryTemplates();

}  // namespace orv
