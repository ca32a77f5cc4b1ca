#pragma once

#include "app/screens/home/models/briefing_dialog_model.h"
#include "app/screens/home/models/reference_meetings_model.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orv {

class BriefingServices;
class MeetingMemorySource;
class NotePageModel;

// The meta editor's cards of one open note: its material and the past
// meetings it leans on, both following the page's meeting row. A card is
// null when its services are not in this build.
class NoteMetaCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note screens make the cards of the open note.")
    Q_PROPERTY(orv::BriefingCardModel* briefing READ briefing CONSTANT)
    Q_PROPERTY(orv::ReferenceMeetingsCardModel* references READ references CONSTANT)

public:
    // Children of the page: they go with it.
    NoteMetaCards(NotePageModel* page, BriefingServices* briefing, MeetingMemorySource* memory);

    // The chip colour of the n-th participant (from 1): speaker n's colour.
    Q_INVOKABLE QColor participantColor(int number) const;

    BriefingCardModel* briefing() const { return briefing_; }
    ReferenceMeetingsCardModel* references() const { return references_; }

private:
    void followRow();

    QPointer<NotePageModel> page_;
    BriefingCardModel* briefing_ = nullptr;
    ReferenceMeetingsCardModel* references_ = nullptr;
};

}  // namespace orv
