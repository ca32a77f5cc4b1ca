#pragma once

#include "app/database/summary_repository.h"

#include <QObject>
#include <functional>

namespace orv {

// The user-notes service: saves of free-text notes not yet written, keyed by
// note id, tried once more at shutdown.
class Notes : public QObject {
    Q_OBJECT
public:
    using LogFn = std::function<void(const QString&)>;

    explicit Notes(SummaryRepository& summaries, LogFn log = {}, QObject* parent = nullptr);

    // Keeps a save that could not be written, one per note id (a later one
    // replaces the earlier).
    void keepPendingSave(const NoteRow& row);
    std::vector<NoteRow> pendingSaves() const { return pending_; }

    // Yields once, then tries every pending save once, one after another;
    // a failed save is logged and stays pending. Never throws for a save.
    QCoro::Task<void> shutdown();

Q_SIGNALS:
    void changed();

private:
    SummaryRepository& summaries_;
    LogFn log_;
    std::vector<NoteRow> pending_;
};

}  // namespace orv
