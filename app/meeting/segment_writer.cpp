#include "app/meeting/segment_writer.h"

#include "app/core/task_helpers.h"
#include "app/core/error_text.h"

namespace orv {

SegmentWriter::SegmentWriter(MeetingStore* store, std::function<bool(const QString&)> isLive, LogFn log, QObject* parent)
    : QObject(parent), store_(store), isLive_(std::move(isLive)), log_(std::move(log))
{
}

void SegmentWriter::log(const QString& line) const
{
    if (log_)
        log_(line);
}

void SegmentWriter::queue(const LiveSegment& segment)
{
    const QString id = segment.meetingId.isEmpty() ? meetingId_.value_or(QString()) : segment.meetingId;
    detach(chain_.run<void>([this, segment, id] { return write(segment, id); }));
}

QCoro::Task<void> SegmentWriter::drain()
{
    return chain_.run<void>([] { return noopAsync(); });
}

QCoro::Task<void> SegmentWriter::write(LiveSegment segment, QString meetingId)
{
    if (meetingId.isEmpty())
        co_return;
    if (!isLive_ || !isLive_(meetingId)) {
        QString failure;
        try {
            auto adding = store_->addSegment(meetingId, segment.source, segment.startMs, segment.endMs, segment.text);
            co_await adding;
        } catch (const std::exception& e) {
            failure = typeNameOf(e);
        }
        if (!failure.isNull())
            log(QStringLiteral("[MeetingController] late segment: ") + failure);
        co_return;
    }
    QString failure;
    try {
        auto storing = store(segment, meetingId);
        co_await storing;
    } catch (const std::exception& e) {
        failure = typeNameOf(e);
    }
    if (!failure.isNull())
        log(QStringLiteral("[MeetingController] segment: ") + failure);
}

QCoro::Task<void> SegmentWriter::store(LiveSegment segment, QString meetingId)
{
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
        echo_.forget(segment);
        std::rethrow_exception(addFailure);
    }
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
    const std::optional<EchoFilter::Entry> doomed = echo_.record(segment, row);
    if (doomed) {
        auto retracting = store_->retractSegment(row, std::nullopt);
        co_await retracting;
        co_return;
    }
    Q_EMIT stored(meetingId);
}

}  // namespace orv
