// The note page's models over the locator's services: the repositories,
// the wrap-up and template-summary queues, and the host's player through
// the meeting channel with the recorder's playable file.

#include "app/startup/wiring_screens.h"

#include <QFileInfo>

#include "app/core/task_helpers.h"
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/meeting/audio_importer.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/notes/template_summary.h"
#include "app/notes/wrap_up.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/note/models/note_screens.h"
#include "app/screens/home/models/upload_flow.h"
#include "app/screens/notes/models/library_screens.h"
#include "app/startup/screen_sources.h"
#include "app/startup/service_locator.h"
#include "app/startup/service_ports.h"
#include "app/sync/sync_audio.h"

namespace orv {

namespace {

// The returned converter is a plain function that hands on the channel's task, so a channel that
// is gone throws at the call itself, before there is a task to await. Holding it weakly keeps a
// stored converter from prolonging the channel's life.
SyncAudio::Converter channelConverter(std::weak_ptr<MeetingChannel> weak)
{
    return [weak](QString in, QString out) -> QCoro::Task<int64_t> {
        auto channel = weak.lock();
        if (!channel)
            throw MeetingPlatformException(QStringLiteral("회의 네이티브 기능을 쓸 수 없습니다 (convertAudio)"));
        return channel->convertAudio(std::move(in), std::move(out));
    };
}

// The cloud recording becomes the meeting's microphone track.
QCoro::Task<bool> fetchCloudAudio(std::weak_ptr<SyncAudio> weakAudio, std::weak_ptr<MeetingRecorder> weakRecorder,
                                  SyncAudio::Converter converter, QString meetingId)
{
    // Both services are locked for the whole download, since the shared pointers stay in the
    // coroutine's frame across the await. If either is gone, the answer is false, the same as for
    // a recording that could not be fetched.
    auto audio = weakAudio.lock();
    auto recorder = weakRecorder.lock();
    if (!audio || !recorder)
        co_return false;
    // The path has to be worked out before the next statement moves meetingId away.
    const QString target = recorder->trackFile(meetingId, AudioSource::mic);
    auto fetching = audio->downloadCloudAudio(std::move(meetingId), target, std::move(converter));
    const bool fetched = co_await fetching;
    co_return fetched;
}

QCoro::Task<void> awaitRefine(std::shared_ptr<RefinerPort> refiner, QString meetingId)
{
    auto job = refiner->enqueue(std::move(meetingId));
    co_await job;
}

// An uploaded file whose transcription failed: the card tries it again the
// way the upload did.
QCoro::Task<bool> isFailedUpload(std::weak_ptr<MeetingRepository> weak, QString meetingId)
{
    auto meetings = weak.lock();
    if (!meetings)
        co_return false;
    // A meeting that no longer exists counts as not failed, and so does a failed refinement of a
    // meeting that was not uploaded.
    auto reading = meetings->getMeeting(meetingId);
    const auto row = co_await reading;
    co_return row && row->origin() == QLatin1String("upload") && row->refineStatus() == QStringLiteral("failed");
}

// Asks in order of precedence: the refiner's own yes settles it, then the locator must be able to
// transcribe imports, and only then is the meeting's row read. The locator is a borrowed pointer
// and must outlive the task.
QCoro::Task<bool> canRefineOrRetry(ServiceLocator* locator, std::shared_ptr<RefinerPort> refiner,
                                   std::weak_ptr<MeetingRepository> meetings, QString meetingId)
{
    auto asking = refiner->canRefine(meetingId);
    if (co_await asking)
        co_return true;
    if (!locator->importTranscribable())
        co_return false;
    auto checking = isFailedUpload(meetings, meetingId);
    co_return co_await checking;
}

QCoro::Task<void> refineOrRetry(ServiceLocator* locator, std::shared_ptr<RefinerPort> refiner,
                                std::weak_ptr<MeetingRepository> meetings, QString meetingId)
{
    // The row is read again here instead of relying on the earlier canRefine answer, because its
    // status may have changed in between. Everything except a failed upload goes to the refiner's
    // ordinary queue.
    auto checking = isFailedUpload(meetings, meetingId);
    if (!co_await checking) {
        auto refining = awaitRefine(refiner, meetingId);
        co_await refining;
        co_return;
    }
    // A file that was never converted is converted again first.
    auto recorder = locator->services().find<MeetingRecorder>();
    auto importer = locator->services().find<AudioImporter>();
    // The system track on disk is the sign that conversion got through. With no such file the
    // importer retries from the source and the function ends there; with the file present, only
    // the transcription below is repeated.
    if (recorder && importer && !QFileInfo::exists(recorder->trackFile(meetingId, AudioSource::system))) {
        try {
            auto converting = importer->retry(meetingId);
            co_await converting;
        } catch (const AudioImportFailed&) {
            // The note's error says why, in place of the last one.
        }
        co_return;
    }
    // The finisher runs only when the transcription reports true, so a failed attempt does not go
    // on to the finishing step.
    auto transcribing = locator->importRefiner(meetingId);
    if (co_await transcribing) {
        auto finishing = locator->importFinisher(meetingId);
        co_await finishing;
    }
}

// The refiner port as the note page's refinement card reads and starts it.
RefineSource refineSourceOf(ServiceLocator& locator, std::shared_ptr<RefinerPort> refiner)
{
    RefineSource r;
    // Without a refiner the default RefineSource is returned, with none of its callbacks set.
    if (!refiner)
        return r;
    ServiceLocator* l = &locator;
    // The callbacks own the refiner but hold the repository weakly, so a stored RefineSource does
    // not keep the repository open.
    std::weak_ptr<MeetingRepository> meetings = locator.services().find<MeetingRepository>();
    r.progressOf = [refiner](const QString& id) { return refiner->progressOf(id); };
    r.foundNoSpeech = [refiner](const QString& id) { return refiner->foundNoSpeech(id); };
    // Without a pack that refines, whisper transcribes uploads; the card names it.
    r.separatesSpeakers = [refiner] { return refiner->engineAvailable(); };
    r.canRefine = [l, refiner, meetings](QString id) { return canRefineOrRetry(l, refiner, meetings, std::move(id)); };
    // Runs detached, so the card gets no result from the call and follows the job through
    // progressOf and listen.
    r.enqueue = [l, refiner, meetings](const QString& id) { detach(refineOrRetry(l, refiner, meetings, id)); };
    r.runRefine = [&locator](const QString& id) { detach(locator.runRefine(id)); };
    r.listen = [refiner](std::function<void()> listener) -> std::function<void()> {
        // std::function needs a copyable target, so the subscription sits behind a shared pointer
        // and all copies of the returned stopper cancel the same one.
        auto subscription = std::make_shared<Subscription>(refiner->onChanged(std::move(listener)));
        return [subscription] { subscription->cancel(); };
    };
    return r;
}

}  // namespace

RecordingPlayer::CloudAudioFetcher cloudAudioFetcher(ServiceLocator& locator)
{
    auto& services = locator.services();
    auto audio = services.find<SyncAudio>();
    auto recorder = services.find<MeetingRecorder>();
    // Only the sync audio and the recorder are required for a fetcher. A missing meeting channel
    // still yields one, and shows up as the converter's exception once a conversion is asked for.
    if (!audio || !recorder)
        return {};
    std::weak_ptr<SyncAudio> weakAudio = audio;
    std::weak_ptr<MeetingRecorder> weakRecorder = recorder;
    SyncAudio::Converter converter = channelConverter(services.find<MeetingChannel>());
    return [weakAudio, weakRecorder, converter](QString meetingId) {
        return fetchCloudAudio(weakAudio, weakRecorder, converter, std::move(meetingId));
    };
}

NoteScreens* makeNoteScreens(ServiceLocator& locator, const NoteScreenParts& parts, QObject* parent)
{
    auto& services = locator.services();
    auto meetings = services.find<MeetingRepository>();
    // The meeting repository is the one service the page cannot do without; the lookups below are
    // passed on as they come, null included.
    if (!meetings)
        return nullptr;
    NoteScreens::Deps d;
    d.meetings = meetings;
    d.summaries = services.find<SummaryRepository>();
    d.wrapUp = services.find<WrapUp>();
    d.templateSummary = services.find<TemplateSummary>();
    d.notesPending = locator.notesPending();
    if (auto channel = services.find<MeetingChannel>())
        d.channel = channel.get();
    if (auto recorder = services.find<MeetingRecorder>()) {
        std::weak_ptr<MeetingRecorder> weak = recorder;
        d.playableFile = [weak](QString meetingId) -> QCoro::Task<std::optional<QString>> {
            // The coroutine is an inner lambda without captures that takes its values as
            // parameters. Captures live in the lambda object and not in the coroutine's frame, so
            // a coroutine using the outer capture directly would read freed memory if playableFile
            // were destroyed during the await.
            return [](std::weak_ptr<MeetingRecorder> weak, QString id) -> QCoro::Task<std::optional<QString>> {
                auto recorder = weak.lock();
                if (!recorder)
                    co_return std::nullopt;
                auto finding = recorder->playableFile(id);
                std::optional<QString> file = co_await finding;
                co_return file;
            }(weak, std::move(meetingId));
        };
    }
    // Empty when the sync audio or the recorder is missing, so it has to be tested before it is
    // called.
    d.cloudAudio = cloudAudioFetcher(locator);
    d.meetingSource = parts.meetingSource;
    d.windowState = parts.windowState;
    d.liveNote = parts.liveNote;
    d.meeting = parts.meeting;
    d.notices = parts.notices;
    d.startAction = parts.startAction;
    d.menu = parts.library ? parts.library->menu() : nullptr;
    d.upload = parts.upload;
    d.briefing = parts.briefing;
    d.memory = parts.memory;
    d.refiner = refineSourceOf(locator, locator.ports().refiner);
    return new NoteScreens(std::move(d), parent);
}

}  // namespace orv
