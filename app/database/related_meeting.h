#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orv {

// An earlier meeting offered as a reference: its row, the brief of its
// summary and its keywords.
struct RelatedMeeting {
    QString id;
    QString title;
    int64_t startedAt = 0;  // ms since the epoch
    std::optional<QString> brief;
    QStringList keywords;
    bool operator==(const RelatedMeeting&) const = default;
};

}  // namespace orv
