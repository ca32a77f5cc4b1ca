#pragma once

#include "app/core/serial_queue.h"
#include "app/core/timeout.h"
#include "app/meeting/echo_filter.h"
#include "app/meeting/meeting_store.h"
#include "app/speech/live_segment.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// Writes the live lines of a meeting to the store, one at a time in arrival
// order: microphone echoes of system audio are dropped or retracted; lines
// that arrive after their meeting ended are stored as they are.
class SegmentWriter : public QObject {
    Q_OBJECT
public:
    // isLive: whether a meeting is still the one being recorded.
    SegmentWriter(MeetingStore* store, std::function<bool(const QString& meetingId)> isLive, LogFn log,
                  QObject* parent = nullptr);

    // Lines queued from now on belong to this meeting.
    void setMeeting(const QString& meetingId) { meetingId_ = meetingId; }
    // A new meeting starts without the last one's echo history.
    void resetEcho() { echo_.reset(); }
    void queue(const LiveSegment& segment);
    // Waits for the lines queued so far.
    QCoro::Task<void> drain();

Q_SIGNALS:
    // A live line was stored (it may be retracted later as an echo).
    void stored(const QString& meetingId);

private:
    QCoro::Task<void> write(LiveSegment segment, QString meetingId);
    QCoro::Task<void> store(LiveSegment segment, QString meetingId);
    void log(const QString& line) const;

    MeetingStore* store_;
    std::function<bool(const QString&)> isLive_;
    LogFn log_;
    SerialQueue chain_;
    EchoFilter echo_;
    std::optional<QString> meetingId_;
};

}  // namespace orv
