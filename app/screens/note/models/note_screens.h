#pragma once

#include "app/screens/home/models/live_note_model.h"
#include "app/screens/home/models/meeting_notices_model.h"
#include "app/screens/home/models/meeting_view_model.h"
#include "app/screens/note/models/note_meta_model.h"
#include "app/screens/note/models/note_page_model.h"
#include "app/screens/notes/models/note_menu_state.h"
#include "app/core/pending_meetings.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

class BriefingServices;
class MainWindowState;
class MeetingMemorySource;
class MeetingChannel;
class MeetingSource;
class MeetingStartAction;
class NavigationState;
class SummaryRepository;
class TemplateSummary;
class UploadFlow;
class WrapUp;

// The note family's models for the main window: the page of the selected
// note, made afresh for every note and released when it closes, and the
// side panel's width shared by every note page.
class NoteScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the note screens.")
    Q_PROPERTY(orv::NotePageModel* page READ page NOTIFY pageChanged)
    // The open note's meta editor model (its cards, folder); null without a page.
    Q_PROPERTY(orv::NoteMetaModel* meta READ meta NOTIFY pageChanged)
    Q_PROPERTY(double sidePanelWidth READ sidePanelWidth WRITE setSidePanelWidth NOTIFY sidePanelWidthChanged)
    // The live layout's models (home's live note); null without a recorder.
    Q_PROPERTY(orv::LiveNoteModel* liveNote READ liveNote CONSTANT)
    Q_PROPERTY(orv::MeetingViewModel* meeting READ meeting CONSTANT)
    Q_PROPERTY(orv::MeetingNoticesModel* meetingNotices READ meetingNotices CONSTANT)
    // The library's note menu: the header's menu, share and downloads; null without the library.
    Q_PROPERTY(orv::NoteMenuState* menu READ menu CONSTANT)

public:
    struct Deps {
        std::shared_ptr<MeetingRepository> meetings;
        std::shared_ptr<SummaryRepository> summaries;
        std::shared_ptr<WrapUp> wrapUp;
        std::shared_ptr<TemplateSummary> templateSummary;
        MeetingChannel* channel = nullptr;
        RecordingPlayer::PlayableFile playableFile;
        RecordingPlayer::CloudAudioFetcher cloudAudio;  // only with a sync service
        RecordingPlayer::PeaksOf peaks;                  // default: a short-lived worker
        MeetingSource* meetingSource = nullptr;
        MainWindowState* windowState = nullptr;
        LiveNoteModel* liveNote = nullptr;
        MeetingViewModel* meeting = nullptr;
        MeetingNoticesModel* notices = nullptr;
        MeetingStartAction* startAction = nullptr;      // starts a planned note's recording
        QPointer<NoteMenuState> menu;                   // the note library's menu and dialogs
        QPointer<UploadFlow> upload;                    // a file into a planned note
        std::function<void(const QString&)> copyText;   // default: the system clipboard
        BriefingServices* briefing = nullptr;           // the meta editor's material card
        MeetingMemorySource* memory = nullptr;          // and its reference meetings card
        RefineSource refiner;                           // the after-meeting refinement; empty without one
        std::shared_ptr<PendingMeetings> notesPending;  // notes on their way after a stop; may be null
    };
    explicit NoteScreens(Deps deps, QObject* parent = nullptr);
    ~NoteScreens() override;

    NotePageModel* page() const { return page_; }
    NoteMetaModel* meta() const { return meta_; }
    double sidePanelWidth() const { return sidePanelWidth_; }
    void setSidePanelWidth(double width);
    LiveNoteModel* liveNote() const { return d_.liveNote; }
    MeetingViewModel* meeting() const { return d_.meeting; }
    MeetingNoticesModel* meetingNotices() const { return d_.notices; }
    NoteMenuState* menu() const { return d_.menu; }

    // The splitter: a drag by dx (right is positive) at a page width, and a double click.
    Q_INVOKABLE void dragSplitter(double dx, double pageWidth);
    Q_INVOKABLE void resetSplitter();
    Q_INVOKABLE void closeNote();
    Q_INVOKABLE void share(qint64 positionMs);
    Q_INVOKABLE void download(const QString& kind);
    // Starts the recording of the open planned note.
    Q_INVOKABLE void startPlanned();
    // Asks for an audio file and imports it into the open planned note.
    Q_INVOKABLE void uploadPlanned();

Q_SIGNALS:
    void pageChanged();
    void sidePanelWidthChanged();
    // Share or download without the library's menu in this build.
    void notice(const QString& text);

private:
    void followSelection();
    void maybeLoad();
    QCoro::Task<void> loadAndSeek(QPointer<NotePageModel> page);

    Deps d_;
    NotePageModel* page_ = nullptr;
    NoteMetaModel* meta_ = nullptr;  // the page's child
    bool loadScheduled_ = false;
    double sidePanelWidth_ = kDefaultSidePanelWidth;
};

}  // namespace orv
