/*
 * Passes the page's meeting row on to the briefing card, the reference card and the folder id.
 * Each change of the page runs followRow(), which hands both cards the whole row's values.
 */
#include "app/screens/note/models/note_meta_model.h"

#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/display_format.h"
#include "app/screens/note/models/note_page_model.h"

namespace orv {

NoteMetaModel::NoteMetaModel(NotePageModel* page, BriefingServices* briefing, MeetingMemorySource* memory)
    : QObject(page), page_(page)
{
    const QString id = page->meetingId();
    if (briefing)
        briefing_ = new BriefingCardModel(*briefing, BriefingRow{id, {}, {}}, this);
    if (memory)
        references_ = new ReferenceMeetingsCardModel(*memory, ReferenceMeetingRow{id, {}, {}, {}}, this);
    connect(page, &NotePageModel::changed, this, &NoteMetaModel::followRow);
    // The cards were made with the meeting id alone; this call fills them when the page already
    // has its row.
    followRow();
}

QColor NoteMetaModel::participantColor(int number) const
{
    return speakerColor(QStringLiteral("S") + QString::number(number), Themes::instance()->isDark());
}

// The cards take every delivery; each ignores one that changes nothing it shows.
void NoteMetaModel::followRow()
{
    // With the page gone or its row missing, the cards and the folder keep their last values.
    if (!page_ || !page_->row())
        return;
    const MeetingRow& row = *page_->row();
    if (const QString folder = row.folderId().value_or(QString()); folder != folderId_) {
        // Stored before the signal, so a handler that reads folderId() gets the new folder.
        folderId_ = folder;
        Q_EMIT folderChanged();
    }
    if (briefing_)
        briefing_->setRow(BriefingRow{row.id(), row.briefing(), row.briefTerms()});
    if (references_)
        references_->setRow(ReferenceMeetingRow{row.id(), row.participants(), row.briefTerms(), row.briefing()});
}

}  // namespace orv
