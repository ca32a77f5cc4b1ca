#include "app/notes/meeting_prework.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"
#include "app/notes/note_prompts.h"

namespace orv {

namespace {

// Meetings whose answers are kept at once; older ones are dropped first.
constexpr qsizetype kMeetingsKept = 3;

}  // namespace

MeetingPrework::MeetingPrework(Deps deps) : d_(std::move(deps)) {}

MeetingPrework::~MeetingPrework()
{
    *alive_ = false;
    if (token_)
        token_->cancel();
}

void MeetingPrework::log(const QString& line) const
{
    if (d_.log)
        d_.log(line);
}

std::shared_ptr<ReplyMemo> MeetingPrework::memoFor(const QString& meetingId)
{
    if (!meetings_.contains(meetingId) && meetings_.size() >= kMeetingsKept) {
        for (auto it = meetings_.begin(); it != meetings_.end(); ++it) {
            if (it.key() != runningId_) {
                meetings_.erase(it);
                break;
            }
        }
    }
    return meetings_[meetingId].memo;
}

void MeetingPrework::release(const QString& meetingId)
{
    if (runningId_ == meetingId && token_)
        token_->cancel();
    meetings_.remove(meetingId);
}

void MeetingPrework::forgetAll()
{
    if (token_)
        token_->cancel();
    for (auto it = meetings_.begin(); it != meetings_.end(); ++it)
        it->memo = std::make_shared<ReplyMemo>();
}

void MeetingPrework::onTranscriptChanged(const QString& meetingId)
{
    if (disposed_)
        return;
    memoFor(meetingId);
    Meeting& m = meetings_[meetingId];
    if (++m.newLines < kLinesPerPass)
        return;
    m.newLines = 0;
    m.wanted = true;
    startPass(meetingId);
}

void MeetingPrework::stop(const QString& meetingId)
{
    behind_ = false;
    if (auto it = meetings_.find(meetingId); it != meetings_.end())
        it->wanted = false;
    if (runningId_ == meetingId && token_)
        token_->cancel();
}

void MeetingPrework::dispose()
{
    disposed_ = true;
    if (token_)
        token_->cancel();
}

void MeetingPrework::startPass(const QString& meetingId)
{
    if (running_ || disposed_)
        return;
    running_ = true;
    runningId_ = meetingId;
    detach(passes(meetingId));
}

QCoro::Task<void> MeetingPrework::passes(QString meetingId)
{
    const auto alive = alive_;
    while (*alive && !disposed_) {
        auto it = meetings_.find(meetingId);
        if (it == meetings_.end() || !it->wanted)
            break;
        it->wanted = false;
        token_ = std::make_shared<JobToken>();
        auto running = pass(meetingId, token_, [this, meetingId] {
            const auto m = meetings_.find(meetingId);
            return m != meetings_.end() && m->wanted;
        });
        co_await running;
        if (!*alive)
            co_return;
        token_.reset();
    }
    running_ = false;
    runningId_.clear();
}

QCoro::Task<void> MeetingPrework::catchUp(QString meetingId, std::function<bool()> nextPassDue)
{
    memoFor(meetingId);
    auto token = std::make_shared<JobToken>();
    auto running = pass(meetingId, token, std::move(nextPassDue));
    co_await running;
}

QCoro::Task<void> MeetingPrework::pass(QString meetingId, std::shared_ptr<JobToken> token,
                                       std::function<bool()> nextPassDue)
{
    if (!(d_.isModelUsable && d_.isModelUsable()))
        co_return;
    const std::shared_ptr<ReplyMemo> memo = memoFor(meetingId);
    std::exception_ptr failure;
    try {
        // The same lines, language and style as the wrap-up reads after the stop.
        auto getMeeting = d_.meetings->getMeeting(meetingId);
        const std::optional<MeetingRow> meeting = co_await getMeeting;
        if (!meeting)
            co_return;
        auto names = d_.meetings->speakerNames(meetingId);
        co_await names;
        // The lines as the correction after the stop will leave them.
        Segments segments;
        bool aiCorrection = false;
        if (d_.corrector && d_.aiCorrection) {
            auto setting = d_.aiCorrection();
            aiCorrection = co_await setting;
        }
        const int storedBefore = memo->stored();
        if (d_.corrector) {
            auto correcting = d_.corrector->prepare(meetingId, token, aiCorrection, memo);
            segments = co_await correcting;
        } else {
            auto getSegments = d_.meetings->getSegments(meetingId);
            segments = co_await getSegments;
        }
        auto language = d_.outputLanguage();
        const QString code = resolveOutputLanguage(co_await language, meeting->language());
        NoteStyle style = NoteStyle::standard;
        if (d_.noteStyle) {
            auto styleSetting = d_.noteStyle();
            style = noteStyleNamed(co_await styleSetting);
        }
        // Each final chunk's notes, then its action items in the same conversation.
        auto notes = d_.mapReduce->prepare(segments, token, code, style, memo,
                                           d_.actionItems->followUp(token, code, memo));
        co_await notes;
        // Only a pass that had nothing new to ask warms: one that had to ask
        // is behind the meeting, and warming would push its next calls later.
        behind_ = memo->stored() != storedBefore;
        if (!behind_) {
            // Idle: the merges most likely final, then the prompts left open.
            auto merging = d_.mapReduce->mergeAhead(token, memo);
            co_await merging;
            auto warming = warmOpenPrompts(meetingId, segments, aiCorrection, token, std::move(nextPassDue));
            co_await warming;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isJobCancelled(failure))
        log(QStringLiteral("[MeetingPrework] ") + meetingId + QStringLiteral(" pass failed: ") + typeNameOf(failure));
}

QCoro::Task<void> MeetingPrework::warmOpenPrompts(QString meetingId, Segments segments, bool aiCorrection,
                                                  std::shared_ptr<JobToken> token, std::function<bool()> nextPassDue)
{
    if (!d_.llm || !d_.keywords || segments.empty())
        co_return;
    // In the order the wrap-up asks them after the stop, so that a pass
    // coming due cuts off the least needed: the correction's last batch, the
    // open chunk, the merges from its group's on, the keywords. (The cache
    // gives up a shorter prefill before a longer one, whatever their order.)
    std::vector<WarmRequest> requests;
    if (d_.corrector) {
        auto batch = d_.corrector->openBatchRequest(meetingId, aiCorrection);
        if (std::optional<WarmRequest> request = co_await batch)
            requests.push_back(*request);
    }
    const std::vector<WarmRequest> open = d_.mapReduce->openRequests();
    requests.insert(requests.end(), open.begin(), open.end());
    auto fitting = d_.keywords->fittedPrompt(segments, token);
    const FittedPrompt keywords = co_await fitting;
    requests.push_back(warmPrefix(KeywordExtractor::systemPrompt(), keywords.prompt, keywordsPrompt(QString())));
    for (const WarmRequest& request : requests) {
        if (token->isCancelled() || (nextPassDue && nextPassDue()))
            co_return;
        NotesLlm::Options options;
        options.token = token;
        options.priority = LlmPriority::background;
        auto prefill = d_.llm->prefill(request.prompt, request.systemPrompt, options);
        co_await prefill;
    }
}

}  // namespace orv
