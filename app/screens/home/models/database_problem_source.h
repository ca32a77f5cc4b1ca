#pragma once

#include <QObject>
#include <QString>

namespace orv {

// What the database error screen reads of the start-up's database check; the
// check (or a test double) notifies `changed` after every change.
class DatabaseProblemSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // "cannotOpen", "damaged", "newer", "unknownVersion" or "readOnly"; empty
    // while there is no problem.
    virtual QString kind() const = 0;
    virtual QString title() const = 0;
    virtual QString message() const = 0;
    // The database file.
    virtual QString path() const = 0;
    // A check is under way.
    virtual bool checking() const = 0;
    // Opens the database again; the start goes on when it serves.
    virtual void retry() = 0;
    // Shows the file's folder in the file manager.
    virtual void openFolder() = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace orv
