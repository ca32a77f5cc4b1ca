#pragma once

#include "app/screens/shared/models/note_rows.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

namespace orv {

// A note of the home list (mine, not trashed, not received), newest first.
struct HomeNote : NoteFacts {
    std::optional<QString> folderId;
    QString preview;
    std::optional<QString> summary;
    bool operator==(const HomeNote&) const = default;
};

struct HomeFolder {
    QString id;
    QString name;
    bool operator==(const HomeFolder&) const = default;
};

// The note and folder streams of the home screen.
class HomeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void notesChanged(const QVector<orv::HomeNote>& notes);
    void foldersChanged(const QVector<orv::HomeFolder>& folders);
};

}  // namespace orv
