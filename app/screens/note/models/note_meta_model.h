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

// What the meta editor of one open note reads besides the page: the cards of
// its material and of the past meetings it leans on, both following the
// page's meeting row (null when their services are not in this build), the
// row's folder and the participants' chip colours.
class NoteMetaModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note screens make the meta editor's model of the open note.")
    Q_PROPERTY(orv::BriefingCardModel* briefing READ briefing CONSTANT)
    Q_PROPERTY(orv::ReferenceMeetingsCardModel* references READ references CONSTANT)
    // The row's folder id, also of a folder that no longer exists; "" for none.
    Q_PROPERTY(QString folderId READ folderId NOTIFY folderChanged)

public:
    // A child of the page: it goes with it.
    NoteMetaModel(NotePageModel* page, BriefingServices* briefing, MeetingMemorySource* memory);

    // The chip colour of the n-th participant (from 1): speaker n's colour.
    Q_INVOKABLE QColor participantColor(int number) const;

    BriefingCardModel* briefing() const { return briefing_; }
    ReferenceMeetingsCardModel* references() const { return references_; }
    QString folderId() const { return folderId_; }

Q_SIGNALS:
    void folderChanged();

private:
    void followRow();

    QPointer<NotePageModel> page_;
    BriefingCardModel* briefing_ = nullptr;
    ReferenceMeetingsCardModel* references_ = nullptr;
    QString folderId_;
};

}  // namespace orv
