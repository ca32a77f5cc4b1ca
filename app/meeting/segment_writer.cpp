/*
 * Moves recognised lines into the store through one serial chain, on which new lines, timer
 * retries, drains and journal replays take turns. A line passes the echo filter while its meeting
 * is live, then becomes a row; if the store refuses it, it joins the kept lines and the meeting's
 * journal is rewritten. Kept lines are tried before a newer line is written, and while they are
 * refused the newer one queues behind them. Since the kept lines change on the chain alone, a step
 * may await the store and still find the same line at the front.
 */
#include "app/meeting/segment_writer.h"

#include "app/core/task_helpers.h"
#include "app/core/error_text.h"
#include "app/meeting/meeting_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace orv {

namespace {

// One JSON object per line. Compact output escapes line breaks inside the text, so the closing
// newline is the sole record separator.
QByteArray journalLine(const LiveSegment& s, const QString& meetingId)
{
    QJsonObject o;
    o.insert(QStringLiteral("meeting"), meetingId);
    o.insert(QStringLiteral("source"), audioSourceName(s.source));
    o.insert(QStringLiteral("start"), qint64(s.startMs));
    o.insert(QStringLiteral("end"), qint64(s.endMs));
    o.insert(QStringLiteral("text"), s.text);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// A line of a journal, or none for a torn or foreign line.
std::optional<std::pair<LiveSegment, QString>> readJournalLine(const QByteArray& bytes)
{
    // Unparsable bytes give an empty object, whose missing fields then fail the checks below.
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    const QString meetingId = o.value(QStringLiteral("meeting")).toString();
    const QString source = o.value(QStringLiteral("source")).toString();
    const QString text = o.value(QStringLiteral("text")).toString();
    // The times are checked by type and not by value, since a start of 0 is valid.
    if (meetingId.isEmpty() || (source != u"mic" && source != u"system") || text.isEmpty() || !o.value(QStringLiteral("start")).isDouble()
        || !o.value(QStringLiteral("end")).isDouble())
        return std::nullopt;
    LiveSegment s;
    s.source = audioSourceFromName(source);
    s.startMs = o.value(QStringLiteral("start")).toInteger();
    s.endMs = o.value(QStringLiteral("end")).toInteger();
    s.text = text;
    s.meetingId = meetingId;
    return std::make_pair(s, meetingId);
}

}  // namespace

SegmentWriter::SegmentWriter(MeetingStore* store, std::function<bool(const QString&)> isLive, LogFn log,
                             QString journalRoot, QObject* parent)
    : QObject(parent), store_(store), isLive_(std::move(isLive)), log_(std::move(log)),
      journalRoot_(std::move(journalRoot))
{
    // Single shot: a further try happens when storeKept is refused again and rearms the timer.
    retry_.setSingleShot(true);
    retry_.setInterval(kRetry);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (unsaved_.empty() || retryQueued_)
            return;
        // Keeps a second retry from piling up while one still waits in the chain. It is cleared as
        // the queued run begins, so later timeouts can queue again.
        retryQueued_ = true;
        detach(chain_.run<void>([this]() -> QCoro::Task<void> {
            retryQueued_ = false;
            auto storing = storeKept();
            co_await storing;
        }));
    });
}

void SegmentWriter::log(const QString& line) const
{
    if (log_)
        log_(line);
}

int SegmentWriter::unsavedCount(const QString& meetingId) const
{
    int n = 0;
    for (const Kept& k : unsaved_)
        n += k.meetingId == meetingId ? 1 : 0;
    return n;
}

void SegmentWriter::queue(const LiveSegment& segment)
{
    // The meeting is fixed now and not when the line is written, so lines still waiting keep their
    // meeting after setMeeting names another. With no id at all, write drops the line.
    const QString id = segment.meetingId.isEmpty() ? meetingId_.value_or(QString()) : segment.meetingId;
    detach(chain_.run<void>([this, segment, id] { return write(segment, id); }));
}

QCoro::Task<void> SegmentWriter::drain()
{
    // Going through the chain places this behind the lines queued before the call.
    return chain_.run<void>([this]() -> QCoro::Task<void> {
        auto storing = storeKept();
        co_await storing;
    });
}

QString SegmentWriter::journalFile(const QString& meetingId) const
{
    // An empty path means no journal. The id becomes a folder name under the root, so one that
    // fails the check must never reach the path.
    if (journalRoot_.isEmpty() || !isSafeMeetingId(meetingId))
        return {};
    return journalRoot_ + QLatin1Char('/') + meetingId + QLatin1Char('/') + journalName();
}

// Rebuilds the journal from the kept lines of this meeting, so callers must change unsaved_ first.
// With none left the file is removed.
void SegmentWriter::writeJournal(const QString& meetingId)
{
    const QString file = journalFile(meetingId);
    if (file.isEmpty())
        return;
    QByteArray bytes;
    for (const Kept& k : unsaved_)
        if (k.meetingId == meetingId)
            bytes += journalLine(k.segment, k.meetingId);
    if (bytes.isEmpty()) {
        QFile::remove(file);
        return;
    }
    // Replaced whole, so a kill leaves the last complete journal.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QSaveFile writes to a temporary file and swaps it in on commit. A failure is just logged, as
    // the lines are still held in memory.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        log(QStringLiteral("[MeetingController] line journal: ") + out.errorString());
}

// A null why means the line was never offered to the store but has to wait behind refused ones;
// nothing is logged then.
void SegmentWriter::keep(const LiveSegment& segment, const QString& meetingId, const std::exception* why)
{
    if (why && !refusing_)
        log(QStringLiteral("[MeetingController] segment: ") + typeNameOf(*why) +
            QStringLiteral("; keeping the lines until they can be stored"));
    // Stays set until storeKept empties the list, so a long spell of refusals logs its cause once.
    refusing_ = true;
    LiveSegment s = segment;
    // readJournalLine fills the id in the same way, which keeps the two comparable in
    // replayJournals.
    s.meetingId = meetingId;
    unsaved_.push_back(Kept{s, meetingId, false});
    writeJournal(meetingId);
    Q_EMIT unsavedChanged();
    scheduleRetry();
}

void SegmentWriter::scheduleRetry()
{
    if (!unsaved_.empty() && !retry_.isActive())
        retry_.start();
}

// Works from the front and stops at the first refusal, which preserves order. Must run on chain_,
// or two runs could store the same front line twice.
QCoro::Task<bool> SegmentWriter::storeKept()
{
    // A copy of the shared flag outlives the writer, so after an await the coroutine can tell that
    // the members are gone before it touches them.
    const auto alive = alive_;
    int saved = 0;
    bool refused = false;
    while (!unsaved_.empty()) {
        // A copy, because k is still read after its element has left the deque.
        const Kept k = unsaved_.front();
        bool keepIt = true;
        try {
            // A kill between the insert and the journal rewrite leaves a line in both places, so a
            // replayed line is looked up first. If it is already stored, or its meeting is gone,
            // it is removed below without being added.
            if (k.replayed) {
                auto exists = store_->hasMeeting(k.meetingId);
                auto present = store_->hasSegment(k.meetingId, k.segment.source, k.segment.startMs,
                                                  k.segment.endMs, k.segment.text);
                const bool meeting = co_await exists;
                keepIt = meeting && !(co_await present);
            }
            if (keepIt) {
                auto adding = store_->addSegment(k.meetingId, k.segment.source, k.segment.startMs, k.segment.endMs,
                                                 k.segment.text);
                co_await adding;
            }
        } catch (const std::exception&) {
            refused = true;
        }
        if (!*alive)
            co_return false;
        if (refused) {
            // A meeting deleted meanwhile takes its kept lines with it.
            bool gone = false;
            // If this lookup fails too, gone stays false and the lines are kept: nothing is
            // dropped without a clear answer that the meeting no longer exists.
            try {
                auto exists = store_->hasMeeting(k.meetingId);
                gone = !co_await exists;
            } catch (const std::exception&) {
            }
            if (!*alive)
                co_return false;
            if (!gone)
                break;
            refused = false;
            // Takes out this meeting's lines together, so the loop goes on with other meetings
            // instead of being blocked by a row that cannot be added.
            std::erase_if(unsaved_, [&k](const Kept& e) { return e.meetingId == k.meetingId; });
            writeJournal(k.meetingId);
            Q_EMIT unsavedChanged();
            log(QStringLiteral("[MeetingController] dropped the kept lines of a deleted meeting"));
            continue;
        }
        // Removed after the insert succeeded, so a kill in between leaves the line in the journal
        // instead of losing it.
        unsaved_.pop_front();
        writeJournal(k.meetingId);
        Q_EMIT unsavedChanged();
        if (keepIt) {
            ++saved;
            // Announced as a live line is; a late one is not.
            if (isLive_ && isLive_(k.meetingId))
                Q_EMIT stored(k.meetingId);
        }
    }
    if (saved > 0)
        log(QStringLiteral("[MeetingController] stored ") + QString::number(saved) +
            QStringLiteral(" kept line(s)"));
    if (refused) {
        scheduleRetry();
        co_return false;
    }
    // Reached when no line is left; the next refusal is logged again.
    refusing_ = false;
    co_return true;
}

QCoro::Task<void> SegmentWriter::replayJournals()
{
    return chain_.run<void>([this]() -> QCoro::Task<void> {
        if (!journalRoot_.isEmpty()) {
            const QDir root(journalRoot_);
            int read = 0;
            for (const QString& id : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                const QString file = journalFile(id);
                QFile in(file);
                if (file.isEmpty() || !in.open(QIODevice::ReadOnly))
                    continue;
                while (!in.atEnd()) {
                    const auto line = readJournalLine(in.readLine());
                    // A journal holds its own meeting's lines only.
                    if (!line || line->second != id)
                        continue;
                    bool known = false;
                    // Compares with the lines already in memory, so replaying while some are still
                    // kept does not double them.
                    for (const Kept& k : unsaved_)
                        known = known || (k.meetingId == id && k.segment == line->first);
                    if (!known) {
                        unsaved_.push_back(Kept{line->first, id, true});
                        ++read;
                    }
                }
            }
            if (read > 0) {
                log(QStringLiteral("[MeetingController] replaying ") + QString::number(read) +
                    QStringLiteral(" kept line(s) from the journals"));
                Q_EMIT unsavedChanged();
            }
        }
        // Runs even when no journal was read, which also gives lines kept in memory another try.
        auto storing = storeKept();
        co_await storing;
    });
}

QCoro::Task<void> SegmentWriter::write(LiveSegment segment, QString meetingId)
{
    if (meetingId.isEmpty())
        co_return;
    // Kept lines go first, so the transcript keeps its order.
    if (!unsaved_.empty()) {
        auto storing = storeKept();
        if (!co_await storing) {
            if (isLive_ && isLive_(meetingId)) {
                // Still through the echo filter; a kept line has no row to retract by.
                const EchoFilter::Decision decision = echo_.check(segment);
                // The check is undone because this line gets no row id that a later retraction
                // could use.
                echo_.forget(segment);
                if (!decision.keep)
                    co_return;
            }
            keep(segment, meetingId, nullptr);
            co_return;
        }
    }
    // A line of a meeting that is no longer live skips the echo filter, whose history may belong
    // to a newer meeting, and stored is not emitted for it.
    if (!isLive_ || !isLive_(meetingId)) {
        try {
            auto adding = store_->addSegment(meetingId, segment.source, segment.startMs, segment.endMs, segment.text);
            co_await adding;
        } catch (const std::exception& e) {
            keep(segment, meetingId, &e);
        }
        co_return;
    }
    QString failure;
    try {
        auto storing = store(segment, meetingId);
        co_await storing;
    } catch (const std::exception& e) {
        // Failures of the insert are dealt with inside store. One that arrives here from
        // retracting the new line is logged, and the line is not kept, since its row exists.
        failure = typeNameOf(e);
    }
    if (!failure.isNull())
        log(QStringLiteral("[MeetingController] segment: ") + failure);
}

QCoro::Task<void> SegmentWriter::store(LiveSegment segment, QString meetingId)
{
    // The order is check, insert, record: the filter decides before a row exists, and its history
    // needs the row id afterwards.
    const EchoFilter::Decision decision = echo_.check(segment);
    if (!decision.keep)
        co_return;
    int64_t row = 0;
    std::exception_ptr addFailure;
    try {
        auto adding = store_->addSegment(meetingId, segment.source, segment.startMs, segment.endMs, segment.text);
        row = co_await adding;
    } catch (...) {
        addFailure = std::current_exception();
    }
    if (addFailure) {
        // Without a row the line must leave the filter's history before it is kept, as it could
        // not be retracted later.
        echo_.forget(segment);
        try {
            std::rethrow_exception(addFailure);
        } catch (const std::exception& e) {
            keep(segment, meetingId, &e);
        }
        co_return;
    }
    // Earlier rows that the new line exposes as echoes are retracted in its favour, with its row
    // as their replacement. They leave the history first, and one failed retraction does not stop
    // the others.
    for (const EchoFilter::Entry& entry : decision.retract) {
        echo_.removeFromHistory(entry);
        QString failure;
        try {
            auto retracting = store_->retractSegment(entry.rowId, row);
            co_await retracting;
        } catch (const std::exception& e) {
            failure = typeNameOf(e);
        }
        if (!failure.isNull())
            log(QStringLiteral("[MeetingController] retract: ") + failure);
    }
    // The new line can itself turn out to be an echo once recorded. Its row is then retracted
    // without a replacement, and stored is not emitted.
    const std::optional<EchoFilter::Entry> doomed = echo_.record(segment, row);
    if (doomed) {
        auto retracting = store_->retractSegment(row, std::nullopt);
        co_await retracting;
        co_return;
    }
    Q_EMIT stored(meetingId);
}

}  // namespace orv
