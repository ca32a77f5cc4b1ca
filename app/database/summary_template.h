#pragma once

#include <QString>

namespace orv {

// A summary template: built-in or the user's own.
struct SummaryTemplate {
    QString id;
    QString title;
    QString body;
    bool operator==(const SummaryTemplate&) const = default;
};

}  // namespace orv
