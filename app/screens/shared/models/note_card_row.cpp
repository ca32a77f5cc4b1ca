/*
 * Gathers what a note's card shows into one flat row and publishes such rows to the delegate
 * through named roles. Texts, badge and icon are worked out when the row is built, so the role
 * getters only hand out finished fields. A list item is first reduced to its meeting's facts and
 * then takes the same path as a bare note. The date label is fixed at that moment: a row must be
 * built again for "오늘" to become "어제".
 */
#include "app/screens/shared/models/note_card_row.h"

#include "app/database/meeting_titles.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/shared/models/note_rows.h"

namespace orv {

RowsModel<NoteCardRow>* makeNoteCardModel(QObject* parent)
{
    using R = NoteCardRow;
    // Delegates find the fields by these strings, so renaming one breaks the bindings to it; the
    // row's id goes out as "key".
    return new RowsModel<R>(
        {{"key", [](const R& r) { return QVariant(r.id); }},
         {"title", [](const R& r) { return QVariant(r.title); }},
         {"kind", [](const R& r) { return QVariant(r.kind); }},
         {"badgeColor", [](const R& r) { return QVariant(r.badgeColor); }},
         {"icon", [](const R& r) { return QVariant(r.icon); }},
         {"summaryLine", [](const R& r) { return QVariant(r.summaryLine); }},
         {"preview", [](const R& r) { return QVariant(r.preview); }},
         {"folderLabel", [](const R& r) { return QVariant(r.folderLabel); }},
         {"dateLabel", [](const R& r) { return QVariant(r.dateLabel); }},
         {"statusText", [](const R& r) { return QVariant(r.statusText); }},
         {"isRecording", [](const R& r) { return QVariant(r.isRecording); }},
         {"selected", [](const R& r) { return QVariant(r.selected); }},
         {"selectable", [](const R& r) { return QVariant(r.selectable); }}},
        parent);
}

NoteCardRow noteCardRow(const NoteFacts& m, const std::optional<QString>& itemPreview,
                        const std::optional<QString>& summary, const QString& folderLabel, bool isRecording,
                        bool selected, const QDateTime& now)
{
    const QDateTime start = localTime(m.startedAt);
    const NoteKind kind = noteKind(m);
    NoteCardRow r;
    r.id = m.id;
    r.title = displayMeetingTitle(m.title, start);
    r.kind = noteKindName(kind);
    r.badgeColor = noteBadgeColor(kind);
    r.icon = noteKindIcon(kind);
    QStringList bullets;
    for (const QString& b : summaryBulletLines(summary))
        bullets << QStringLiteral("∘ ") + b;
    // Bullets "A" and "B" become "∘ A   ∘ B"; without bullets the join gives an empty string.
    r.summaryLine = bullets.join(QStringLiteral("   "));
    QString preview = itemPreview.value_or(QString());
    // A missing and an empty preview count alike: both fall back to the memo, and to empty text
    // without one. Line breaks then turn into spaces.
    if (preview.isEmpty())
        preview = m.memo.value_or(QString());
    r.preview = preview.replace(u'\n', u' ');
    r.folderLabel = folderLabel;
    r.dateLabel = formatDateTimeLabel(start, now);
    r.statusText = cardStatusText(m);
    r.isRecording = isRecording;
    r.selected = selected;
    r.selectable = !isRecording;
    return r;
}

NoteCardRow noteCardRow(const NoteListItem& item, const QString& folderLabel, bool isRecording, bool selected,
                        const QDateTime& now)
{
    return noteCardRow(noteFacts(item.meeting), item.preview, item.summary, folderLabel, isRecording, selected, now);
}

}  // namespace orv
