/*
 * Keeps one page model in step with the note selected in navigation and passes the page's actions
 * on to the services in d_. followSelection builds the player, summary, page and meta models for a
 * new selection, announces the swap and only then retires the old page. Change signals from the
 * recorder or the page lead to maybeLoad, which schedules loadAndSeek at most once per page, for
 * an ended meeting. Many dependencies are optional, so the methods check for null and then do
 * nothing or emit a notice.
 */
#include "app/screens/note/models/note_screens.h"

#include "app/screens/home/models/upload_flow.h"

#include "app/core/task_helpers.h"
#include "app/meeting/meeting_phase.h"
#include "app/screens/home/models/live_note_model.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/meeting_source.h"
#include "app/screens/home/models/meeting_start_action.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/note/models/summary_panel_model.h"

#include <QClipboard>
#include <algorithm>
#include <QGuiApplication>
#include <QTimer>

namespace orv {

NoteScreens::NoteScreens(Deps deps, QObject* parent) : QObject(parent), d_(std::move(deps))
{
    // The fallback looks the application up at call time, so copying without a QGuiApplication
    // does nothing.
    if (!d_.copyText)
        d_.copyText = [](const QString& text) {
            if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                app->clipboard()->setText(text);
        };
    if (d_.windowState)
        connect(&d_.windowState->navigation(), &NavigationState::changed, this, &NoteScreens::followSelection);
    // The page reads the recorder through callbacks and can't notice its changes, so its changed
    // signal is raised on its behalf. That signal already reaches maybeLoad, and loadScheduled_
    // makes the second call harmless.
    if (d_.meetingSource)
        connect(d_.meetingSource, &MeetingSource::changed, this, [this] {
            if (page_)
                Q_EMIT page_->changed();
            maybeLoad();
        });
    if (d_.liveNote)
        connect(d_.liveNote, &LiveNoteModel::meetingChanged, this, [this] {
            if (page_)
                Q_EMIT page_->changed();
        });
    // The signal reports only later changes, so a note selected before construction is picked up
    // here.
    followSelection();
}

NoteScreens::~NoteScreens()
{
    // The page is a child of this object, and QObject's destructor would delete it only after d_
    // is gone. Deleting it here keeps the dependencies alive while it shuts down.
    if (page_) {
        page_->dispose();
        delete page_;
    }
}

void NoteScreens::followSelection()
{
    const QString selected = d_.windowState ? d_.windowState->navigation().selectedNoteText() : QString();
    // Navigation can change without a new selection; keeping the page then preserves its state and
    // avoids a second load.
    if (page_ && page_->meetingId() == selected)
        return;
    // The old page stays alive until pageChanged has run, so bindings can move to the new page
    // before the old one is disposed. deleteLater also covers the case where the old page's own
    // code started this change.
    NotePageModel* old = page_;
    page_ = nullptr;
    meta_ = nullptr;
    // The flag belongs to the page: without the reset, a new note would never load its recording
    // after an earlier one had.
    loadScheduled_ = false;
    if (!selected.isEmpty() && d_.meetings) {
        auto* player = new RecordingPlayer(d_.cloudAudio, d_.channel, d_.playableFile, d_.peaks);
        SummaryPanelModel::Deps sd{d_.summaries, d_.meetings, d_.wrapUp, d_.templateSummary, d_.copyText,
                                   d_.notesPending};
        auto* summary = new SummaryPanelModel(selected, std::move(sd));
        NotePageModel::Deps pd;
        pd.meetings = d_.meetings;
        pd.summary = summary;
        pd.player = player;
        // The callbacks below are stored in the page, so they hold guarded pointers that turn null
        // if the recorder or live note is destroyed first.
        QPointer<MeetingSource> source = d_.meetingSource;
        QPointer<LiveNoteModel> liveNote = d_.liveNote;
        // A paused meeting still counts as recording, but only for the id the recorder currently
        // holds.
        auto recordingNow = [source](const QString& id) {
            if (!source || source->currentMeetingId() != id)
                return false;
            return source->phase() == MeetingPhase::recording || source->phase() == MeetingPhase::paused;
        };
        pd.liveElapsed = [source, recordingNow](const QString& id) -> std::optional<qint64> {
            if (!recordingNow(id))
                return std::nullopt;
            return source->elapsedMs();
        };
        // The note shows a running recording: the recorder says so, or its
        // live note follows it while the row is still recording.
        pd.isLive = [recordingNow, liveNote](const QString& id, const QString& status) {
            if (recordingNow(id))
                return true;
            // Both conditions are needed: a row can say recording while the live note follows
            // another meeting, and then the page is not live.
            const bool rowLive = status == QLatin1String("recording") || status == QLatin1String("paused");
            return rowLive && liveNote && liveNote->meetingId() == id;
        };
        pd.copyText = d_.copyText;
        pd.refiner = d_.refiner;
        page_ = new NotePageModel(selected, std::move(pd), this);
        meta_ = new NoteMetaModel(page_, d_.briefing, d_.memory);
        // Nothing here calls maybeLoad directly; the first load waits for a change signal from the
        // page or the recorder.
        connect(page_, &NotePageModel::changed, this, &NoteScreens::maybeLoad);
        if (d_.windowState) {
            // The window state keeps these callbacks, possibly beyond the page's life, so they
            // test a guarded pointer and report false or do nothing once it is gone.
            QPointer<NotePageModel> page = page_;
            d_.windowState->setCurrentNoteSearch(
                selected,
                [page] {
                    // A recording note's page shows its live lines, no transcript search.
                    if (!page || page->live())
                        return false;
                    page->controller()->openTranscriptSearch();
                    return true;
                },
                [page](int64_t ms) {
                    if (page)
                        detach(page->controller()->seekTo(ms, false));
                });
            // A find term from the search results opens the transcript search.
            if (const auto term = d_.windowState->navigation().takeHighlight(selected)) {
                page_->controller()->setSearchQuery(*term);
                page_->controller()->openTranscriptSearch();
            }
        }
    }
    Q_EMIT pageChanged();
    if (old) {
        old->dispose();
        old->deleteLater();
    }
}

void NoteScreens::maybeLoad()
{
    // Each failed condition just waits for the next change signal. A meeting that is still live is
    // skipped now and loaded once its status turns to ended.
    if (!page_ || loadScheduled_ || !page_->row() || page_->live() || page_->status() != QLatin1String("ended"))
        return;
    // Set before the timer fires, so a burst of change signals queues one load.
    loadScheduled_ = true;
    QPointer<NotePageModel> page = page_;
    // After the current frame, as the page's first build has happened.
    QTimer::singleShot(0, this, [this, page] { detach(loadAndSeek(page)); });
}

QCoro::Task<void> NoteScreens::loadAndSeek(QPointer<NotePageModel> page)
{
    if (!page)
        co_return;
    // Either object can be destroyed while the coroutine is suspended. The check after the await
    // must test self before anything reads d_.
    QPointer<NoteScreens> self(this);
    auto loading = page->player()->load(page->meetingId());
    co_await loading;
    if (!page || !self || !d_.windowState)
        co_return;
    // The pending seek is taken only after loading, so it is not used up if the page closes during
    // the load.
    const auto seek = d_.windowState->navigation().takeSeek(page->meetingId());
    if (seek && page) {
        auto seeking = page->controller()->seekTo(*seek, false);
        co_await seeking;
    }
}

void NoteScreens::setSidePanelWidth(double width)
{
    // Equal values stop here, so a binding that writes the width back can't cause endless signals.
    if (width == sidePanelWidth_)
        return;
    sidePanelWidth_ = width;
    Q_EMIT sidePanelWidthChanged();
}

void NoteScreens::dragSplitter(double dx, double pageWidth)
{
    // The panel lies right of the splitter, so dragging right shrinks it: from 380, dx 50 gives
    // 330. On a page 1000 wide the result stays within 300 and 600.
    setSidePanelWidth(clampSidePanelWidth(sidePanelWidth_ - dx, pageWidth));
}

void NoteScreens::resetSplitter()
{
    setSidePanelWidth(kDefaultSidePanelWidth);
}

void NoteScreens::closeNote()
{
    if (d_.windowState)
        d_.windowState->navigation().closeNote();
}

void NoteScreens::share(qint64 positionMs)
{
    if (!page_)
        return;
    if (!d_.menu) {
        Q_EMIT notice(QStringLiteral("노트 파일 공유는 아직 준비 중입니다"));
        return;
    }
    // A negative position is shared as the start of the recording.
    d_.menu->shareAt(page_->meetingId(), std::max<qint64>(0, positionMs));
}

void NoteScreens::download(const QString& kind)
{
    if (!page_)
        return;
    if (!d_.menu) {
        Q_EMIT notice(QStringLiteral("내려받기는 아직 준비 중입니다"));
        return;
    }
    // Unknown kinds are ignored without a notice; "audio" runs the menu action "dl-audio".
    if (kind == QLatin1String("transcript") || kind == QLatin1String("summary") || kind == QLatin1String("audio"))
        d_.menu->run(page_->meetingId(), QStringLiteral("dl-") + kind);
}

}  // namespace orv

namespace orv {

void NoteScreens::startPlanned()
{
    // Unlike uploadPlanned, a missing start action gives no notice here.
    if (page_ && page_->planned() && d_.startAction)
        detach(d_.startAction->startMeeting(page_->meetingId()));
}

void NoteScreens::uploadPlanned()
{
    if (!page_ || !page_->planned())
        return;
    if (!d_.upload) {
        Q_EMIT notice(QStringLiteral("파일 업로드는 이 빌드에 없습니다"));
        return;
    }
    d_.upload->uploadInto(page_->meetingId());
}

}  // namespace orv
