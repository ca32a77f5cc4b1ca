/*
 * Folds new transcript lines into a meeting's stored brief while lines keep arriving. A change
 * notice goes through schedule, which lets one detached runOnce exist at a time; that reads the
 * setting and hands over to update, which loops over reading, asking the model and storing.
 * Notices during a run collapse into pending_ and lead to one more schedule afterwards. The stored
 * segment id marks where the next batch starts, and alive_, shared with the coroutines, tells them
 * after a wait whether the object still exists.
 */
#include "app/notes/live_brief.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"

namespace orv {

LiveBrief::LiveBrief(Deps deps) : d_(std::move(deps)) {}

// A coroutine may outlive the object: it holds its own copy of alive_, finds it false after a wait
// and leaves the members alone.
LiveBrief::~LiveBrief()
{
    *alive_ = false;
    if (token_)
        token_->cancel();
}

void LiveBrief::onTranscriptChanged(const QString& meetingId)
{
    if (disposed_)
        return;
    // An empty id differs from every meeting too, so a notice after stop also clears the interval
    // and restarts the give-way clock.
    if (currentMeetingId_ != meetingId) {
        currentMeetingId_ = meetingId;
        lastRunAt_.reset();
        followedSince_ = d_.nowMs();
    }
    schedule();
}

void LiveBrief::stop(const QString& meetingId)
{
    if (currentMeetingId_ != meetingId)
        return;
    // running_ stays set until the cancelled run has ended; a meeting announced meanwhile waits in
    // pending_.
    currentMeetingId_.reset();
    pending_ = false;
    if (token_)
        token_->cancel();
}

void LiveBrief::dispose()
{
    disposed_ = true;
    if (token_)
        token_->cancel();
}

void LiveBrief::schedule()
{
    if (!currentMeetingId_)
        return;
    if (running_) {
        pending_ = true;
        return;
    }
    if (lastRunAt_ && d_.nowMs() - *lastRunAt_ < kMinIntervalMs)
        return;
    if (d_.givesWay && keepsGivingWay(lastRunAt_, followedSince_, d_.nowMs()) && d_.givesWay())
        return;
    running_ = true;
    detach(runOnce(*currentMeetingId_));
}

QCoro::Task<void> LiveBrief::runOnce(QString meetingId)
{
    const auto alive = alive_;
    std::exception_ptr failure;
    try {
        auto setting = d_.enabled();
        const bool on = co_await setting;
        if (*alive && on) {
            auto token = std::make_shared<JobToken>();
            token_ = token;
            auto run = update(meetingId, token);
            co_await run;
            // stop and dispose cancel through token_, so it is held for the whole update and
            // dropped only while it is still this run's.
            if (*alive && token_ == token)
                token_.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure && d_.log)
        d_.log(QStringLiteral("[LiveBrief] update failed: ") + typeNameOf(failure) + QStringLiteral(" (") + meetingId +
               QLatin1Char(')'));
    running_ = false;
    if (pending_ && !disposed_) {
        pending_ = false;
        schedule();
    }
}

QCoro::Task<void> LiveBrief::update(QString meetingId, std::shared_ptr<JobToken> token)
{
    const auto alive = alive_;
    std::exception_ptr failure;
    try {
        QString language;
        for (int pass = 1; pass <= kMaxPasses; ++pass) {
            if (!*alive || currentMeetingId_ != meetingId || token->isCancelled())
                break;
            auto getRow = d_.summaries->getSummary(meetingId);
            const std::optional<MeetingSummaryRow> row = co_await getRow;
            const qint64 lastId = row && row->briefSegmentId() ? *row->briefSegmentId() : -1;
            AppDatabase& db = d_.meetings->database();
            auto getNew = db.select(db.transcriptSegments(), d_.meetings->segmentsQuery(meetingId, lastId));
            const Segments fresh = co_await getNew;
            int64_t newTokens = 0;
            for (const auto& s : fresh)
                newTokens += NotesLlm::estimateTokens(promptTranscriptLine(s));
            if (newTokens < kMinNewTokens)
                break;
            if (pass == 1) {
                auto getMeeting = d_.meetings->getMeeting(meetingId);
                const std::optional<MeetingRow> meeting = co_await getMeeting;
                if (!meeting)
                    break;
                language = meeting->language();
            }
            Segments batch;
            int64_t batchTokens = 0;
            for (const auto& s : fresh) {
                const int64_t t = NotesLlm::estimateTokens(promptTranscriptLine(s));
                // The first line is taken whatever its size, so a pass always advances. Lines of
                // 700, 400 and 300 tokens give a batch of 1100, since 1400 would pass 1200.
                if (!batch.empty() && batchTokens + t > kMaxBatchTokens)
                    break;
                batch.push_back(s);
                batchTokens += t;
            }
            // Set just before the model is asked, so a run that found too few tokens does not
            // start the 90 s wait.
            lastRunAt_ = d_.nowMs();
            auto write = d_.briefWriter->update(row ? row->brief() : std::nullopt, batch, token, language);
            const QString brief = (co_await write).trimmed();
            // Leaving before the store keeps the old brief and position, so a later run reads the
            // same lines again.
            if (!*alive || brief.isEmpty() || token->isCancelled())
                break;
            qint64 lastCovered = batch.front().id();
            for (const auto& s : batch)
                lastCovered = std::max(lastCovered, s.id());
            MeetingSummariesCompanion changes;
            changes.brief = brief;
            changes.briefSegmentId = lastCovered;
            auto store = d_.summaries->upsert(meetingId, QStringLiteral("live"), changes);
            co_await store;
            // With 1400 new tokens and 1100 folded, 300 remain and another pass follows; a rest
            // under 250 waits for more speech.
            if (newTokens - batchTokens < kMinNewTokens)
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive && !isJobCancelled(failure) && d_.log)
        d_.log(QStringLiteral("[LiveBrief] update failed: ") + typeNameOf(failure) + QStringLiteral(" (") + meetingId +
               QLatin1Char(')'));
}

}  // namespace orv
