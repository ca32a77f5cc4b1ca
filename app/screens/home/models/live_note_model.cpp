/*
 * Swaps the per-meeting parts of the live note, while the partials model is made once and stays. A
 * replaced object is deleted only after the change signal, so bindings have moved to the new one
 * first.
 */
#include "app/screens/home/models/live_note_model.h"

namespace orv {

LiveNoteModel::LiveNoteModel(MeetingSource* source, QObject* parent)
    : QObject(parent), m_lines(new LiveTranscriptModel(QString(), this)), m_partials(new LivePartialsModel(source, this))
{
}

LiveTranscriptModel* LiveNoteModel::startMeeting(const QString& meetingId)
{
    // The language is kept from the previous meeting until setHead replaces it; only the title is
    // cleared.
    m_meetingId = meetingId;
    auto* old = m_lines;
    m_lines = new LiveTranscriptModel(meetingId, this);
    m_title.clear();
    Q_EMIT meetingChanged();
    Q_EMIT headChanged();
    old->deleteLater();
    return m_lines;
}

void LiveNoteModel::setHead(const QString& title, const QString& language)
{
    m_title = title;
    m_language = language;
    Q_EMIT headChanged();
}

void LiveNoteModel::setCards(BriefingCardModel* briefing, ReferenceMeetingsCardModel* references)
{
    auto* oldBriefing = m_briefingCard;
    auto* oldReferences = m_referencesCard;
    m_briefingCard = briefing;
    m_referencesCard = references;
    // Taking the card as a child ties its lifetime to this note. Null is allowed and leaves the
    // note without that card.
    if (briefing)
        briefing->setParent(this);
    if (references)
        references->setParent(this);
    Q_EMIT meetingChanged();
    // Later: a dialog of the old card may still be closing.
    if (oldBriefing)
        oldBriefing->deleteLater();
    if (oldReferences)
        oldReferences->deleteLater();
}

}  // namespace orv
