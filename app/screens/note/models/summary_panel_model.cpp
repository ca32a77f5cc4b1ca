/*
 * Holds the state behind a meeting's summary view: database watches fill the cached rows, and the
 * getters turn those rows and the live job state into text, lists and colour names. Data flows one
 * way: actions write to the repository or hand work to a job object, and the view follows when a
 * watch or job signals a change. The constructor wires all of this up, and dispose() undoes the
 * watches. Actions run as detached coroutines that can outlive the model, so those that touch it
 * after an await first check the shared alive_ flag or a QPointer.
 */
#include "app/screens/note/models/summary_panel_model.h"

#include "app/core/task_helpers.h"
#include "app/core/text_lists.h"
#include "app/core/time_text.h"
#include "app/database/summary_template.h"
#include "app/notes/action_items.h"
#include "app/notes/template_summary.h"
#include "app/notes/wrap_up.h"
#include "app/screens/note/models/note_text.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/safe_markdown.h"

#include <QVariantMap>

namespace orv {

SummaryPanelModel::SummaryPanelModel(QString meetingId, Deps deps, QObject* parent)
    : QObject(parent), meetingId_(std::move(meetingId)), d_(std::move(deps))
{
    // The listeners hold a QPointer instead of this, so a row delivered after the model is
    // destroyed is dropped.
    QPointer<SummaryPanelModel> self(this);
    if (d_.summaries) {
        auto summary = d_.summaries->watchSummary(meetingId_);
        summary->listen([self](const std::optional<MeetingSummaryRow>& row) {
            if (!self)
                return;
            self->row_ = row;
            Q_EMIT self->changed();
            // Keywords are stored in the summary row, so each new row may change them too; they
            // have their own signal because changed() also fires for job progress and theme
            // changes.
            Q_EMIT self->keywordsChanged();
        });
        auto items = d_.summaries->watchActionItems(meetingId_);
        items->listen([self](const std::vector<ActionItemRow>& rows) {
            if (!self)
                return;
            self->items_ = rows;
            Q_EMIT self->changed();
        });
        auto extras = d_.summaries->watchExtraSummaries(meetingId_);
        extras->listen([self](const std::vector<ExtraSummaryRow>& rows) {
            if (!self)
                return;
            self->extras_ = rows;
            self->extrasKnown_ = true;
            Q_EMIT self->changed();
        });
        auto templates = d_.summaries->watchTemplates();
        templates->listen([self](const std::vector<SummaryTemplateRow>& rows) {
            if (!self)
                return;
            self->templates_ = rows;
            Q_EMIT self->templatesChanged();
        });
        // Kept so that dispose() can cancel them; the vector holds them under their common base
        // type.
        watches_ = {summary, items, extras, templates};
    }
    // Progress and queue state are not cached here: the getters ask the job object each time, so
    // forwarding its signal is enough to refresh them.
    if (d_.wrapUp)
        connect(d_.wrapUp.get(), &WrapUp::changed, this, &SummaryPanelModel::changed);
    if (d_.templateSummary)
        connect(d_.templateSummary.get(), &TemplateSummary::changed, this, &SummaryPanelModel::changed);
    // The rendered summaries carry the theme's colours.
    connect(Themes::instance(), &Themes::currentChanged, this, &SummaryPanelModel::changed);
    if (d_.notesPending)
        connect(d_.notesPending.get(), &PendingMeetings::changed, this, &SummaryPanelModel::changed);
}

SummaryPanelModel::~SummaryPanelModel()
{
    dispose();
}

// Marks the model as gone for coroutines still waiting, then stops the watches. The flag lives in
// shared memory that each coroutine copied, so it can be read even after the model is freed. A
// second call does nothing more, which lets the destructor call it again after an explicit
// dispose().
void SummaryPanelModel::dispose()
{
    *alive_ = false;
    for (const auto& w : watches_)
        w->cancel();
    watches_.clear();
}

bool SummaryPanelModel::queuedOrRunning() const
{
    return d_.wrapUp && d_.wrapUp->isQueuedOrRunning(meetingId_);
}

// Yields to queuedOrRunning(): once the wrap-up has the meeting, this turns false even if the
// meeting is still in the pending set, so the two states never show together.
bool SummaryPanelModel::preparing() const
{
    return d_.notesPending && d_.notesPending->contains(meetingId_) && !queuedOrRunning();
}

// Progress is checked as well as the queue, and only when it belongs to this meeting; another
// meeting's running job does not make this panel busy.
bool SummaryPanelModel::busy() const
{
    const bool running = d_.wrapUp && d_.wrapUp->progress() && d_.wrapUp->progress()->meetingId == meetingId_;
    return running || queuedOrRunning() || preparing();
}

// The order sets the priority: live progress, then the queue, then the preparation, and only then
// the stored status. A rerun of a finished summary therefore shows its progress and not the old
// "done".
QString SummaryPanelModel::statusText() const
{
    if (d_.wrapUp && d_.wrapUp->progress() && d_.wrapUp->progress()->meetingId == meetingId_) {
        const WrapUpProgress& p = *d_.wrapUp->progress();
        return stepProgressText(wrapUpStageLabel(p.stage), p.done, p.total) + QStringLiteral("…");
    }
    if (queuedOrRunning())
        return QStringLiteral("요약 대기 중 (앞선 작업이 끝나면 시작합니다)");
    if (preparing())
        return QStringLiteral("요약 준비 중 (음성 기록을 마무리하고 있습니다)…");
    if (!row_)
        return QStringLiteral("아직 요약이 없습니다.");
    const QString& s = row_->status();
    if (s == QLatin1String("done"))
        return QStringLiteral("요약 완료");
    if (s == QLatin1String("partial"))
        return QStringLiteral("일부만 완료");
    if (s == QLatin1String("failed"))
        return QStringLiteral("요약 실패");
    if (s == QLatin1String("cancelled"))
        return QStringLiteral("요약을 멈췄습니다.");
    if (s == QLatin1String("live"))
        return QStringLiteral("아직 요약을 만들지 않았습니다.");
    // Any status not named above reads as waiting.
    return QStringLiteral("요약 대기 중");
}

// Decided by the notes and not by the row, since a row can exist before any notes do; such a
// meeting still gets the "make" label instead of "make again".
QString SummaryPanelModel::runLabel() const
{
    return !row_ || !row_->notes() ? QStringLiteral("요약 만들기") : QStringLiteral("다시 만들기");
}

// Returns a colour role name and not a colour. Empty means no dot: while work is under way or when
// there is no row. Statuses such as "cancelled" and "live" end up as "muted".
QString SummaryPanelModel::dotColor() const
{
    if (busy() || !row_)
        return {};
    const QString& s = row_->status();
    if (s == QLatin1String("done"))
        return QStringLiteral("success");
    if (s == QLatin1String("partial"))
        return QStringLiteral("warning");
    if (s == QLatin1String("failed"))
        return QStringLiteral("error");
    return QStringLiteral("muted");
}

// A stored error is hidden while a new run is queued or running, so the last run's failure does
// not stand beside the current progress.
bool SummaryPanelModel::errorShown() const
{
    return row_ && row_->error() && !queuedOrRunning();
}

// Compares the line count stored with the summary to the current one. With 40 stored and 45 now
// the notice shows; with 40 and 40, or fewer now, it does not. Edits that keep the count the same
// go unnoticed, and a row without a count is never stale.
bool SummaryPanelModel::staleShown() const
{
    return row_ && row_->segmentCount() && *row_->segmentCount() < segmentCount_;
}

void SummaryPanelModel::setSegmentCount(int count)
{
    if (count == segmentCount_)
        return;
    segmentCount_ = count;
    Q_EMIT changed();
}

QString SummaryPanelModel::brief() const
{
    return row_ && row_->brief() ? *row_->brief() : QString();
}

QString SummaryPanelModel::notes() const
{
    return row_ && row_->notes() ? *row_->notes() : QString();
}

// Empty notes return an empty string without going through the renderer, so the view can test for
// emptiness.
QString SummaryPanelModel::notesHtml() const
{
    const QString markdown = notes();
    return markdown.isEmpty() ? QString() : safeMarkdownHtml(markdown, MarkdownLook::article);
}

// Builds one map per item, with the optional facts joined into a single details line. An
// unconfirmed item with owner A and due date B, no special type and no time gives "담당 A · 기한 B ·
// 미확인". Absent facts add no separator, since the join runs over the collected parts only.
QVariantList SummaryPanelModel::actionItems() const
{
    QVariantList list;
    for (const auto& item : items_) {
        QStringList details;
        if (!item.owner().isEmpty())
            details << QStringLiteral("담당 ") + item.owner();
        if (!item.due().isEmpty())
            details << QStringLiteral("기한 ") + item.due();
        // The catch-all type carries no information, so it gets no label.
        if (const ActionType type = actionTypeByName(item.type()); type != ActionType::other)
            details << actionTypeLabel(type);
        if (!item.confirmed())
            details << QStringLiteral("미확인");
        if (item.timeMs())
            details << formatDuration(*item.timeMs());
        list << QVariantMap{{QStringLiteral("id"), item.id()},
                            {QStringLiteral("task"), item.task()},
                            {QStringLiteral("details"), details.join(QStringLiteral(" · "))},
                            {QStringLiteral("done"), item.done()}};
    }
    return list;
}

// Two finished items out of five give "2/5 완료"; no items give an empty string instead of "0/0".
QString SummaryPanelModel::doneText() const
{
    if (items_.empty())
        return {};
    const auto done = std::count_if(items_.begin(), items_.end(), [](const auto& i) { return i.done(); });
    return QString::number(done) + QStringLiteral("/") + QString::number(items_.size()) + QStringLiteral(" 완료");
}

QVariantList SummaryPanelModel::extras() const
{
    QVariantList list;
    for (const auto& e : extras_)
        list << QVariantMap{{QStringLiteral("id"), e.id()},
                            {QStringLiteral("title"), e.title()},
                            {QStringLiteral("busy"), d_.templateSummary && d_.templateSummary->isQueuedOrRunning(e.id())}};
    return list;
}

// The id is not checked against the loaded rows. An unknown id is kept, and selectedExtra() finds
// nothing until a row with that id arrives.
void SummaryPanelModel::setSelectedSummary(const QString& id)
{
    if (id == selected_)
        return;
    selected_ = id;
    Q_EMIT changed();
}

// The pointer points into extras_, so it is valid only until the watch replaces that vector. Use
// it at once and never keep it across an await; the rerun and delete actions pass the id by value
// for this reason.
const ExtraSummaryRow* SummaryPanelModel::selectedExtra() const
{
    if (selected_.isEmpty())
        return nullptr;
    for (const auto& e : extras_)
        if (e.id() == selected_)
            return &e;
    return nullptr;
}

QString SummaryPanelModel::extraTitle() const
{
    const auto* e = selectedExtra();
    return e ? e->title() : QString();
}

QString SummaryPanelModel::extraContent() const
{
    const auto* e = selectedExtra();
    return e ? e->content() : QString();
}

QString SummaryPanelModel::extraContentHtml() const
{
    const QString markdown = extraContent();
    return markdown.isEmpty() ? QString() : safeMarkdownHtml(markdown, MarkdownLook::article);
}

bool SummaryPanelModel::extraBusy() const
{
    return d_.templateSummary && !selected_.isEmpty() && d_.templateSummary->isQueuedOrRunning(selected_);
}

QString SummaryPanelModel::extraStatus() const
{
    const auto* e = selectedExtra();
    if (!e)
        return {};
    // extraBusy() is true only when templateSummary is set, so it can be dereferenced here. The
    // running id then tells the summary being made from those still in the queue.
    if (extraBusy())
        return d_.templateSummary->runningId() == e->id() ? QStringLiteral("요약 만드는 중…")
                                                        : QStringLiteral("요약 대기 중 (기본 요약과 녹음이 끝나면 시작합니다)");
    if (e->status() == QLatin1String("done"))
        return QStringLiteral("요약 완료");
    // The stored error text replaces the general failure message when there is one.
    if (e->status() == QLatin1String("failed"))
        return e->error().value_or(QStringLiteral("요약 실패"));
    return QStringLiteral("요약 대기 중");
}

QVariantList SummaryPanelModel::builtInTemplates() const
{
    QVariantList list;
    for (const auto& t : builtInSummaryTemplates())
        list << QVariantMap{{QStringLiteral("id"), t.id}, {QStringLiteral("title"), t.title}, {QStringLiteral("body"), t.body}};
    return list;
}

QVariantList SummaryPanelModel::ownTemplates() const
{
    QVariantList list;
    for (const auto& t : templates_)
        list << QVariantMap{{QStringLiteral("id"), t.id()}, {QStringLiteral("title"), t.title()}, {QStringLiteral("body"), t.body()}};
    return list;
}

// The row stores the keywords as one encoded text, decoded on each call; no row or no keywords
// gives an empty list.
QStringList SummaryPanelModel::keywords() const
{
    return row_ && row_->keywords() ? decodeKeywordList(*row_->keywords()) : QStringList();
}

void SummaryPanelModel::run()
{
    if (d_.wrapUp)
        detach(d_.wrapUp->enqueue(meetingId_));
}

void SummaryPanelModel::cancel()
{
    if (d_.wrapUp)
        detach(d_.wrapUp->cancel(meetingId_));
}

void SummaryPanelModel::copyMarkdown()
{
    detach(copyMarkdownTask());
}

QCoro::Task<void> SummaryPanelModel::copyMarkdownTask()
{
    if (!row_ || !d_.meetings)
        co_return;
    // Copied into the coroutine before the await, because alive_ itself is a member and cannot be
    // read once the model is gone.
    const std::shared_ptr<bool> alive = alive_;
    auto reading = d_.meetings->getMeeting(meetingId_);
    const std::optional<MeetingRow> meeting = co_await reading;
    // The meeting may have been deleted during the read, and then nothing is copied. The flag must
    // be tested before d_, row_ and items_ are used below.
    if (!*alive || !meeting)
        co_return;
    if (d_.copyText)
        d_.copyText(summaryMarkdownHeader(*meeting, row_, items_));
    Q_EMIT notice(QStringLiteral("회의 요약을 마크다운으로 복사했습니다"));
}

// items_ is not changed here: the new state comes back through the action item watch after the
// write.
void SummaryPanelModel::setItemDone(const QString& itemId, bool done)
{
    detach(setDoneTask(itemId, done));
}

QCoro::Task<void> SummaryPanelModel::setDoneTask(QString itemId, bool done)
{
    const std::shared_ptr<bool> alive = alive_;
    bool failed = false;
    try {
        auto writing = d_.summaries->setActionItemDone(itemId, done);
        co_await writing;
    } catch (...) {
        failed = true;
    }
    if (failed && *alive) {
        Q_EMIT notice(QStringLiteral("완료 표시를 저장하지 못했습니다"));
        // The view may already show the tick the user made. Since items_ still has the stored
        // value, this signal makes the list be read again and the tick go back.
        Q_EMIT changed();
    }
}

void SummaryPanelModel::rerunExtra()
{
    if (const auto* e = selectedExtra())
        detach(rerunTask(e->id()));
}

QCoro::Task<void> SummaryPanelModel::rerunTask(QString id)
{
    auto updating = d_.summaries->updateExtraSummary(id, QStringLiteral("queued"));
    co_await updating;
    if (d_.templateSummary)
        d_.templateSummary->enqueue(id);
}

void SummaryPanelModel::deleteExtra()
{
    if (const auto* e = selectedExtra())
        detach(deleteTask(e->id()));
}

// Takes the id by value: the row it came from can vanish from extras_ while the deletion is
// awaited.
QCoro::Task<void> SummaryPanelModel::deleteTask(QString id)
{
    const std::shared_ptr<bool> alive = alive_;
    if (d_.templateSummary)
        d_.templateSummary->cancel(id);
    auto deleting = d_.summaries->deleteExtraSummary(id);
    co_await deleting;
    if (*alive)
        setSelectedSummary(QString());
}

void SummaryPanelModel::copyExtra()
{
    const auto* e = selectedExtra();
    if (!e || e->content().isEmpty())
        return;
    if (d_.copyText)
        d_.copyText(QStringLiteral("# ") + e->title() + QStringLiteral("\n\n") + e->content());
    Q_EMIT notice(QStringLiteral("요약을 복사했습니다"));
}

// Returns the new summary's id, or an empty string when there is no job object. The selection
// moves only for a non-empty id, and before extraCreated is sent, so receivers already see the new
// selection. The id is returned even if the model has gone meanwhile.
QCoro::Task<QString> SummaryPanelModel::createFromTemplateAsync(QString id, QString title, QString body)
{
    if (!d_.templateSummary)
        co_return QString();
    const std::shared_ptr<bool> alive = alive_;
    SummaryTemplate chosen{id, title, body};
    auto creating = d_.templateSummary->create(meetingId_, chosen);
    QString created = co_await creating;
    if (*alive && !created.isEmpty()) {
        setSelectedSummary(created);
        Q_EMIT extraCreated(created);
    }
    co_return created;
}

namespace {
// Awaits a task and throws its string away, giving a Task<void> like the other tasks detached
// here. The task is taken by value, so it lives in this coroutine's frame until it finishes.
QCoro::Task<void> dropText(QCoro::Task<QString> task)
{
    co_await task;
}
}  // namespace

void SummaryPanelModel::createFromTemplate(const QString& id, const QString& title, const QString& body)
{
    detach(dropText(createFromTemplateAsync(id, title, body)));
}

QCoro::Task<QString> SummaryPanelModel::saveTemplateAsync(QString title, QString body, std::optional<QString> id)
{
    const std::shared_ptr<bool> alive = alive_;
    auto saving = d_.summaries->saveTemplate(title, body, id);
    QString saved = co_await saving;
    // Only the signal depends on the model being alive; the template is saved and its id returned
    // either way.
    if (*alive)
        Q_EMIT templateSaved(saved, title, body);
    co_return saved;
}

// Trims both texts first, so a title or body of spaces alone counts as empty and nothing is saved.
// An empty id becomes nullopt, which asks for a new template instead of an update.
void SummaryPanelModel::saveTemplate(const QString& title, const QString& body, const QString& id)
{
    const QString t = title.trimmed();
    const QString b = body.trimmed();
    if (t.isEmpty() || b.isEmpty())
        return;
    detach(dropText(saveTemplateAsync(t, b, id.isEmpty() ? std::nullopt : std::optional<QString>(id))));
}

void SummaryPanelModel::deleteTemplate(const QString& id)
{
    QPointer<SummaryPanelModel> self(this);
    // Everything comes in as parameters and nothing is captured: a coroutine's frame copies its
    // parameters, whereas captures would stay in the lambda object, which is destroyed when this
    // method returns.
    auto run = [](QPointer<SummaryPanelModel> self, std::shared_ptr<SummaryRepository> repo, QString id) -> QCoro::Task<void> {
        auto deleting = repo->deleteTemplate(id);
        co_await deleting;
        if (self)
            Q_EMIT self->templateDeleted();
    };
    detach(run(self, d_.summaries, id));
}

// Leaves row_ alone; keywords() changes when the summary watch delivers the updated row.
QCoro::Task<void> SummaryPanelModel::saveKeywords(QStringList keywords)
{
    auto saving = d_.summaries->saveKeywords(meetingId_, keywords);
    co_await saving;
}

}  // namespace orv
