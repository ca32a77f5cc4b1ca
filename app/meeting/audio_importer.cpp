/*
 * Turns audio files into meeting notes by converting each to the meeting's system track and then
 * starting its transcription. importFiles() creates a note per file, while retry() reuses an
 * existing note through importIntoMeeting(); both paths meet in processFile(). That method records
 * progress and failure in the store and returns the reason as text, which its callers turn into
 * AudioImportFailed. The sources_ map remembers each file's path until its conversion succeeds.
 * Transcription runs on after the import returns, so the importer must outlive it.
 */
#include "app/meeting/audio_importer.h"

#include "app/core/time_text.h"
#include "app/core/error_text.h"
#include "app/core/text_lists.h"
#include "app/speech/asr_service.h"

#include <QFileInfo>

namespace orv {

namespace {

const QString kNoEngine = QStringLiteral("전사 모델이 없어 파일을 변환할 수 없습니다");

}  // namespace

AudioImporter::AudioImporter(MeetingStore* store, MeetingChannel* channel, MeetingRecorder* recorder, Hooks hooks,
                             LogFn log)
    : store_(store), channel_(channel), recorder_(recorder), hooks_(std::move(hooks)), log_(std::move(log))
{
}

void AudioImporter::log(const QString& line) const
{
    if (log_)
        log_(line);
}

// The last dot counts only after the first character: "talk.v2.mp3" gives "talk.v2", and ".wav"
// stays ".wav". A stem of blanks alone falls back to the whole file name.
QString AudioImporter::titleFromPath(const QString& path)
{
    const QString base = fileNameOf(path);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    const QString stem = (dot > 0 ? base.left(dot) : base).trimmed();
    return stem.isEmpty() ? base : stem;
}

// Files are handled one after the other, and one that cannot be converted does not stop the rest.
QCoro::Task<QStringList> AudioImporter::importFiles(QStringList paths, std::optional<QString> folderId,
                                                    std::optional<QString> memo, QStringList participants,
                                                    std::optional<QString> title)
{
    QStringList ids;
    QStringList failures;
    for (const QString& path : paths) {
        const int64_t startMs = nowMs();
        QString name;
        // A given title is used only for a single file; several files would otherwise all carry
        // the same name.
        if (paths.size() == 1 && title && !title->trimmed().isEmpty())
            name = title->trimmed();
        else
            name = titleFromPath(path);
        NewMeetingFields fields;
        fields.status = QStringLiteral("ended");
        fields.folderId = folderId;
        // A blank memo is left unset rather than stored as empty text.
        if (memo && !memo->trimmed().isEmpty())
            fields.memo = memo->trimmed();
        fields.participants = participants.join(QStringLiteral(", "));
        fields.origin = QStringLiteral("upload");
        auto creating = store_->createMeeting({AudioSource::system}, startMs, name, fields);
        const QString id = co_await creating;
        auto processing = processFile(id, path, startMs);
        const std::optional<QString> failure = co_await processing;
        // A note whose file could not be converted stays with its reason,
        // to be tried again from the note.
        ids << id;
        if (failure)
            failures << fileNameOf(path) + QStringLiteral(" (") + *failure + QLatin1Char(')');
    }
    // Thrown after the last file, with the ids of all the notes created, so the caller can still
    // show those that worked.
    if (!failures.isEmpty())
        throw AudioImportFailed(failureText(failures), ids);
    co_return ids;
}

QString AudioImporter::failureText(const QStringList& failures) const
{
    // The hint is chosen once for the whole batch, from the state after the last file: a missing
    // speech model comes first, then a full disk, and otherwise the files themselves are taken as
    // the cause.
    const QString hint = !hooks_.canTranscribe || !hooks_.canTranscribe()
                             ? QStringLiteral("설정 > 음성 엔진에서 음성 인식 모델을 받은 뒤 다시 올리세요")
                         : MeetingRecorder::isFull(recorder_->root())
                             ? QStringLiteral("디스크 공간을 비운 뒤 다시 올리세요")
                             : QStringLiteral("소리가 담긴 다른 파일을 고르거나 mp3, m4a, wav로 바꿔 다시 올리세요");
    return QStringLiteral("파일을 올리지 못했습니다: ") + failures.join(QStringLiteral(", ")) + QStringLiteral(". ") + hint;
}

// Fills a note that already exists, so the exception carries no ids of new notes.
QCoro::Task<void> AudioImporter::importIntoMeeting(QString meetingId, QString path)
{
    const int64_t startMs = nowMs();
    auto marking = store_->markRecording(meetingId, QStringLiteral("ko"), {AudioSource::system}, startMs);
    co_await marking;
    auto uploaded = store_->markUploaded(meetingId);
    co_await uploaded;
    auto processing = processFile(meetingId, path, startMs);
    const std::optional<QString> failure = co_await processing;
    if (failure)
        throw AudioImportFailed(failureText({fileNameOf(path) + QStringLiteral(" (") + *failure + QLatin1Char(')')}), {});
}

QCoro::Task<void> AudioImporter::retry(QString meetingId)
{
    QString path;
    // The remembered path is used only if the file still exists there.
    if (auto it = sources_.find(meetingId); it != sources_.end() && QFileInfo::exists(it->second)) {
        path = it->second;
    } else {
        // The file was moved, or this run never saw it: the user points at it.
        auto picking = channel_->pickAudioFiles();
        const QStringList picked = co_await picking;
        // A dismissed picker leaves the note as it was. If several files are picked, only the
        // first is used.
        if (picked.isEmpty())
            co_return;
        path = picked.first();
    }
    auto importing = importIntoMeeting(meetingId, path);
    co_await importing;
}

QCoro::Task<std::optional<QString>> AudioImporter::processFile(QString meetingId, QString path, int64_t startMs)
{
    // Remembered before anything can fail, so that retry() can find the file again.
    sources_[meetingId] = path;
    // The start also serves as the end until the length is known, and the empty reason replaces
    // that of an earlier attempt.
    auto ending = store_->setStatus(meetingId, QStringLiteral("ended"), startMs, std::nullopt);
    co_await ending;
    // Tested before converting, so no audio file is produced that nothing could transcribe. An
    // unset hook counts as no engine.
    if (!hooks_.canTranscribe || !hooks_.canTranscribe()) {
        auto failing = store_->setStatus(meetingId, QStringLiteral("ended"), std::nullopt, kNoEngine);
        co_await failing;
        auto refine = store_->setRefineStatus(meetingId, QStringLiteral("failed"));
        co_await refine;
        co_return kNoEngine;
    }
    auto queued = store_->setRefineStatus(meetingId, QStringLiteral("queued"));
    co_await queued;
    std::optional<QString> failure;
    QString failureType;
    try {
        const QString output = recorder_->trackFile(meetingId, AudioSource::system);
        auto converting = channel_->convertAudio(path, output);
        const int64_t durationMs = co_await converting;
        // The end is derived from the audio's length: a start of 1000000 and a duration of 90000
        // ms give 1090000. This call is inside the try, so an error in storing the end is treated
        // like a failed conversion.
        auto ended = store_->setStatus(meetingId, QStringLiteral("ended"), startMs + durationMs, std::nullopt);
        co_await ended;
    } catch (const MeetingPlatformException& e) {
        failure = e.message();
        failureType = typeNameOf(e);
    } catch (const std::exception& e) {
        // Not a message of the host's: the reason in words, the error in the log.
        failure = QStringLiteral("변환한 파일을 저장하지 못했습니다");
        failureType = errorTextOf(e);
    }
    // The failure is handled after the try because the store calls must be awaited, which a catch
    // handler does not allow.
    if (failure) {
        log(QStringLiteral("[AudioImporter] ") + path + QStringLiteral(": ") + failureType + QStringLiteral(": ") +
            *failure);
        auto failing = store_->setStatus(meetingId, QStringLiteral("ended"), std::nullopt,
                                         QStringLiteral("파일을 읽지 못했습니다: ") + *failure);
        co_await failing;
        auto refine = store_->setRefineStatus(meetingId, QStringLiteral("failed"));
        co_await refine;
        try {
            // Removes whatever the conversion left behind. An error here is ignored, because the
            // reason is already stored and must still reach the caller.
            recorder_->deleteMeetingAudio(meetingId);
        } catch (...) {
        }
        co_return failure;
    }
    // The path is needed only for a retry, and conversion has now succeeded.
    sources_.erase(meetingId);
    // Not awaited: the task starts at once and goes on by itself, so the next file does not wait
    // for this transcription.
    transcribeLater(meetingId);
    co_return std::nullopt;
}

// Nobody awaits this task, so a standard exception is caught and logged here; it would not reach
// the importing call.
QCoro::Task<void> AudioImporter::transcribeLater(QString meetingId)
{
    QString failure;
    try {
        bool ok = false;
        if (hooks_.transcribe) {
            auto t = hooks_.transcribe(meetingId);
            ok = co_await t;
        }
        // The follow-up runs only when transcription reports success. Without a transcribe hook ok
        // stays false and both steps are skipped.
        if (ok && hooks_.afterTranscription) {
            auto after = hooks_.afterTranscription(meetingId);
            co_await after;
        }
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    // A null string means nothing was thrown, so an exception with an empty but non-null text is
    // still logged.
    if (!failure.isNull())
        log(QStringLiteral("[AudioImporter] ") + meetingId + QStringLiteral(" transcribe: ") + failure);
}

}  // namespace orv
