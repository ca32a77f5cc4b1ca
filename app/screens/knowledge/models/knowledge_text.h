#pragma once

#include <QString>

#include "app/core/size_text.h"
#include <optional>

namespace orv {

// What the knowledge tab shows of a document's state.
struct DocumentState {
    QString status;
    std::optional<QString> error;
    std::optional<int> chunkCount;
    std::optional<int> pageCount;
    qint64 sizeBytes = 0;
    QString sourceType;
};

// The roles of the theme colours the status chip takes.
enum class StatusTone { success, progress, error, muted };

struct StatusChip {
    QString label;
    StatusTone tone = StatusTone::muted;
    bool spinner = false;
    bool operator==(const StatusChip&) const = default;
};

StatusChip documentStatusChip(const QString& status);
// The chip's tooltip.
QString documentStatusText(const DocumentState& d);
// The row's subtitle: chunks, pages, size and type, and the error below.
QString documentDetailText(const DocumentState& d);
// The type's colour for a light or dark theme; empty for the muted colour.
std::optional<QString> documentTypeColor(const QString& sourceType, bool dark);

// The graph tab's subtitle while a pass runs: "<stage> 3/5", or the stage
// alone when the pass has no count.
QString graphProgressText(const QString& stageLabel, int done, int total);

}  // namespace orv
