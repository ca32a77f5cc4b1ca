#pragma once

#include "app/database/related_meeting.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <optional>

namespace orv {

// What the reference meetings card and picker use of the meeting memory.
// `changeCounter` grows with every change of pinned references.
class MeetingMemorySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual int changeCounter() const = 0;
    // The pinned ids of a meeting; empty when the app chooses by itself.
    virtual QCoro::Task<QStringList> referenceIds(QString meetingId) = 0;
    // The pinned meetings when there are any, else similar past meetings.
    virtual QCoro::Task<QVector<RelatedMeeting>> relatedMeetings(QString meetingId) = 0;
    virtual QCoro::Task<QVector<RelatedMeeting>> pickerSuggestions(QString meetingId) = 0;
    // An empty list removes the pinned choice.
    virtual QCoro::Task<void> setReferences(QString meetingId, QStringList ids) = 0;
    virtual QCoro::Task<void> refreshLiveHotwords() = 0;

Q_SIGNALS:
    void changeCounterChanged();
};

}  // namespace orv
