#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace orv {

// Meetings whose notes are about to be written: the work after a stop has
// them but has not handed them to the notes yet. Screens read it so that a
// note does not offer to write what is already on its way.
class PendingMeetings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool contains(const QString& meetingId) const { return ids_.contains(meetingId); }
    void insert(const QString& meetingId)
    {
        if (!ids_.contains(meetingId)) {
            ids_.insert(meetingId);
            Q_EMIT changed();
        }
    }
    void remove(const QString& meetingId)
    {
        if (ids_.remove(meetingId))
            Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    QSet<QString> ids_;
};

}  // namespace orv
