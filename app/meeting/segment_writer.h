#pragma once

#include "app/core/serial_queue.h"
#include "app/core/timeout.h"
#include "app/meeting/echo_filter.h"
#include "app/meeting/meeting_store.h"
#include "app/speech/live_segment.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// Writes the live lines of a meeting to the store, one at a time in arrival
// order: microphone echoes of system audio are dropped or retracted; lines
// that arrive after their meeting ended are stored as they are. A line the
// store refuses (a full disk under the database) is kept, in memory and in a
// journal beside the meeting's recording, and stored once the store takes
// writes again: with the next line, on a retry every few seconds, at the
// stop's drain, or after a restart when the journals are replayed.
class SegmentWriter : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetry{2000};
    // The journal's name inside a meeting's recording folder.
    static QString journalName() { return QStringLiteral("unsaved-lines.jsonl"); }

    // isLive: whether a meeting is still the one being recorded. journalRoot:
    // the recordings root (a meeting's journal goes into its folder there);
    // empty keeps refused lines in memory only.
    SegmentWriter(MeetingStore* store, std::function<bool(const QString& meetingId)> isLive, LogFn log,
                  QString journalRoot = {}, QObject* parent = nullptr);

    // Lines queued from now on belong to this meeting.
    void setMeeting(const QString& meetingId) { meetingId_ = meetingId; }
    // A new meeting starts without the last one's echo history.
    void resetEcho() { echo_.reset(); }
    void queue(const LiveSegment& segment);
    // Waits for the lines queued so far, and tries the kept ones once more.
    QCoro::Task<void> drain();
    // Reads the journals a killed run left under the root into the kept lines
    // and stores what the store takes; lines already stored are not doubled.
    QCoro::Task<void> replayJournals();

    // Lines kept because the store refused them, all meetings together.
    int unsavedCount() const { return int(unsaved_.size()); }
    int unsavedCount(const QString& meetingId) const;

Q_SIGNALS:
    // A live line was stored (it may be retracted later as an echo).
    void stored(const QString& meetingId);
    // The number of kept lines changed.
    void unsavedChanged();

private:
    struct Kept {
        LiveSegment segment;
        QString meetingId;
        bool replayed = false;  // from a journal: it may have been stored before the kill
    };

    QCoro::Task<void> write(LiveSegment segment, QString meetingId);
    QCoro::Task<void> store(LiveSegment segment, QString meetingId);
    // Stores the kept lines in order; false when the store still refuses.
    QCoro::Task<bool> storeKept();
    void keep(const LiveSegment& segment, const QString& meetingId, const std::exception* why);
    void writeJournal(const QString& meetingId);
    QString journalFile(const QString& meetingId) const;
    void scheduleRetry();
    void log(const QString& line) const;

    MeetingStore* store_;
    std::function<bool(const QString&)> isLive_;
    LogFn log_;
    QString journalRoot_;
    SerialQueue chain_;
    EchoFilter echo_;
    std::optional<QString> meetingId_;
    std::deque<Kept> unsaved_;
    bool refusing_ = false;  // the last write was refused (logged once per spell)
    bool retryQueued_ = false;
    QTimer retry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~SegmentWriter() override { *alive_ = false; }
};

}  // namespace orv
