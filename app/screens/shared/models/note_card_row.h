#pragma once

#include "app/database/note_list_item.h"
#include "app/screens/shared/models/note_rows.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QColor>
#include <QDateTime>
#include <QString>

namespace orv {

// One card of the notes list, as the delegate reads it.
struct NoteCardRow {
    QString id;
    QString title;
    QString kind;
    QColor badgeColor;
    QString icon;
    QString summaryLine;  // bullets joined, empty when none
    QString preview;
    QString folderLabel;
    QString dateLabel;
    QString statusText;
    bool isRecording = false;
    bool selected = false;
    bool selectable = true;
    bool operator==(const NoteCardRow&) const = default;
};
RowsModel<NoteCardRow>* makeNoteCardModel(QObject* parent);
// The card of a note: its kind's badge, display title, summary bullets or
// preview (or memo), the folder, the date and the status or length.
NoteCardRow noteCardRow(const NoteFacts& note, const std::optional<QString>& preview,
                        const std::optional<QString>& summary, const QString& folderLabel, bool isRecording,
                        bool selected, const QDateTime& now);
NoteCardRow noteCardRow(const NoteListItem& item, const QString& folderLabel, bool isRecording, bool selected,
                        const QDateTime& now);

}  // namespace orv
