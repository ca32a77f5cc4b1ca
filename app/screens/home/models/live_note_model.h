#pragma once

#include "app/screens/home/models/briefing_dialog_model.h"
#include "app/screens/home/models/live_transcript_model.h"
#include "app/screens/home/models/reference_meetings_model.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orv {

class MeetingSource;

// The live note of the meeting being recorded as its screen reads it: the
// meeting's stored lines, the partial results, its title and language. What
// fills it (the meeting's row and transcript) lives with the composition root.
class LiveNoteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the live note.")
    Q_PROPERTY(QString meetingId READ meetingId NOTIFY meetingChanged)
    Q_PROPERTY(orv::LiveTranscriptModel* lines READ lines NOTIFY meetingChanged)
    Q_PROPERTY(orv::LivePartialsModel* partials READ partials CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY headChanged)
    Q_PROPERTY(QString language READ language NOTIFY headChanged)
    // The note's material and reference meetings; null without their services.
    Q_PROPERTY(orv::BriefingCardModel* briefingCard READ briefingCard NOTIFY meetingChanged)
    Q_PROPERTY(orv::ReferenceMeetingsCardModel* referencesCard READ referencesCard NOTIFY meetingChanged)

public:
    QString meetingId() const { return m_meetingId; }
    LiveTranscriptModel* lines() const { return m_lines; }
    LivePartialsModel* partials() const { return m_partials; }
    QString title() const { return m_title; }
    QString language() const { return m_language; }
    BriefingCardModel* briefingCard() const { return m_briefingCard; }
    ReferenceMeetingsCardModel* referencesCard() const { return m_referencesCard; }

Q_SIGNALS:
    void meetingChanged();
    void headChanged();

protected:
    LiveNoteModel(MeetingSource* source, QObject* parent);

    // Another meeting: a fresh transcript for its lines (returned) and no
    // title until its row arrives.
    LiveTranscriptModel* startMeeting(const QString& meetingId);
    void setHead(const QString& title, const QString& language);
    // The cards of the current meeting (owned here; the old ones go).
    void setCards(BriefingCardModel* briefing, ReferenceMeetingsCardModel* references);

private:
    QString m_meetingId;
    QString m_title;
    QString m_language = QStringLiteral("ko");
    LiveTranscriptModel* m_lines;
    LivePartialsModel* m_partials;
    BriefingCardModel* m_briefingCard = nullptr;
    ReferenceMeetingsCardModel* m_referencesCard = nullptr;
};

}  // namespace orv
