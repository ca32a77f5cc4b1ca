/*
 * Moves recordings between the local disk and cloud storage. For upload, uploadAudio selects notes
 * from the database and passes each to uploadOne, which runs attempt and turns its exceptions into
 * a skip or a scheduled retry. A finished upload is recorded in remote_audio, which takes the note
 * out of the next selection. For download, downloadCloudAudio checks the stored path and the
 * target folder, then fetches, converts and renames into place. The set skipped_ is shared by the
 * upload steps and holds notes not to be tried again by this object.
 */
#include "app/sync/sync_audio.h"

#include "app/core/error_text.h"
#include "app/sync/sync_outbox.h"
#include "app/sync/sync_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <chrono>
#include <filesystem>

namespace orv {

namespace {

const QString kManual = QStringLiteral("manual");

// The single placeholder is the workspace id. A version is required because the recording is
// attached to a note the cloud already has, and a NULL remote_audio means its recording is not up
// yet.
const QString kCandidates = QStringLiteral(
    "sync_ws = ? AND server_version IS NOT NULL AND remote_audio IS NULL AND sync_mode <> 'local_only' "
    "AND trashed_at IS NULL AND status = 'ended'");

// Plain functions handing back the database job: the lambdas copy their
// values here, never from a coroutine's parameters.
QCoro::Task<std::vector<MeetingRow>> readCandidates(AppDatabase& db, const QString& workspaceId)
{
    AppDatabase* d = &db;
    return db.run([d, workspaceId](SqlSession& s) {
        SqlSelect q;
        q.where = kCandidates;
        q.args = {workspaceId};
        // A fixed order makes the cap on attempts fall on the same notes first in each pass.
        q.orderBy = QStringLiteral("rowid");
        return s.select(d->meetings(), q);
    });
}

QCoro::Task<std::optional<MeetingRow>> readMeeting(AppDatabase& db, const QString& meetingId)
{
    AppDatabase* d = &db;
    return db.run([d, meetingId](SqlSession& s) {
        SqlSelect q;
        q.where = QStringLiteral("id = ?");
        q.args = {meetingId};
        return s.selectOne(d->meetings(), q);
    });
}

// The recording is the note's now; the newer version only when nobody
// moved the note on meanwhile.
QCoro::Task<void> markUploaded(SyncOutbox& outbox, const QString& meetingId, const QString& path,
                               std::optional<qint64> base, std::optional<qint64> newVersion)
{
    return outbox.guarded([meetingId, path, base, newVersion](SqlSession& s) {
        const auto row = s.queryOne(QStringLiteral("SELECT server_version FROM meetings WHERE id = ?"), {meetingId});
        if (!row)
            return;
        const std::optional<qint64> current =
            row->at(0).isNull() ? std::nullopt : std::optional<qint64>(row->at(0).toInteger());
        // For example, with base 5 and a new version 6, a row still at 5 moves to 6. If a sync has
        // already brought it to 7, writing 6 would set it back, so only the path is stored.
        if (newVersion && current == base)
            s.execute(QStringLiteral("UPDATE meetings SET remote_audio = ?, server_version = ? WHERE id = ?"),
                      {path, *newVersion, meetingId});
        else
            s.execute(QStringLiteral("UPDATE meetings SET remote_audio = ? WHERE id = ?"), {path, meetingId});
    });
}

QCoro::Task<void> storeRemoteAudio(SyncOutbox& outbox, const QString& meetingId, const QString& path)
{
    // Only the path is written; the version stays, since adopting a recording does not bring in
    // the cloud note's content.
    return outbox.guarded([meetingId, path](SqlSession& s) {
        s.execute(QStringLiteral("UPDATE meetings SET remote_audio = ? WHERE id = ?"), {path, meetingId});
    });
}

bool isWebOnly(const QString& ext)
{
    // The comparison is case-sensitive, so callers pass a lower-case extension, as
    // cloudAudioExtension returns it.
    return ext == QLatin1String("webm") || ext == QLatin1String("ogg") || ext == QLatin1String("opus");
}

void removeQuietly(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

}  // namespace

// Gives nothing only when there is no playable recording. Any trouble with encoding falls back to
// the source file itself. The flag in the result tells the caller about ownership: true means a
// temporary file the caller must delete, false means the user's recording, which must stay.
QCoro::Task<std::optional<UploadFile>> encodeMeetingAudioForUpload(QString meetingId, UploadEncoder encoder)
{
    if (!encoder.playableFile)
        co_return std::nullopt;
    auto finding = encoder.playableFile(meetingId);
    const std::optional<QString> source = co_await finding;
    if (!source)
        co_return std::nullopt;
    UploadFile fallback{*source, false};
    if (!encoder.encodeAudio || encoder.tempDir.isEmpty() || !QDir().mkpath(encoder.tempDir))
        co_return fallback;
    // A fresh name in the private folder; the note's id never becomes a path.
    QString target;
    {
        QTemporaryFile file(QDir(encoder.tempDir).filePath(QStringLiteral("orvane-sync-XXXXXX.m4a")));
        // The file has to outlive this object, which only reserves the name. Leaving the block
        // closes the handle before the encoder writes to the same path.
        file.setAutoRemove(false);
        if (!file.open())
            co_return fallback;
        target = file.fileName();
    }
    bool encoded = false;
    try {
        auto encoding = encoder.encodeAudio(*source, target);
        co_await encoding;
        encoded = true;
    } catch (...) {
    }
    // The target exists even when the encoder wrote nothing, so it is removed before falling back.
    if (!encoded) {
        removeQuietly(target);
        co_return fallback;
    }
    co_return UploadFile{target, true};
}

QString cloudAudioExtension(const QString& storagePath)
{
    const QStringList segments = storagePath.split(QLatin1Char('/'));
    // An empty path splits into one empty segment and is refused here too, as are a leading or
    // doubled slash. That also ensures the last segment below has text.
    for (const QString& segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.contains(QLatin1Char('\\')))
            throw CloudAudioPathException(QStringLiteral("클라우드 녹음 경로가 올바르지 않아요: ") + storagePath);
    const QString& last = segments.last();
    // "a/b/Rec.M4A" gives "m4a". A name without a dot gives an empty extension, which the pattern
    // below does not match, so it throws.
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : last.mid(dot + 1).toLower();
    // Web formats are a valid answer here; it is downloadCloudAudio that refuses them, with an
    // error of its own.
    if (isWebOnly(ext))
        return ext;
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9]{1,8}$"));
    if (!allowed.match(ext).hasMatch())
        throw CloudAudioPathException(QStringLiteral("클라우드 녹음 형식을 알 수 없어요: ") + storagePath);
    return ext;
}

SyncAudio::SyncAudio(AppDatabase& db, SyncService& sync, std::shared_ptr<SyncRpcClient> rpc, Deps deps)
    : db_(db), sync_(sync), rpc_(std::move(rpc)), deps_(std::move(deps))
{
    // Filling in the log and the clock lets the other methods call them without a check. The
    // encoder has no default and is tested in attempt.
    if (!deps_.log)
        deps_.log = [](const QString&) {};
    if (!deps_.now)
        deps_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QCoro::Task<void> SyncAudio::uploadAudio(QString workspaceId, bool autoOn, bool download)
{
    auto reading = readCandidates(db_, workspaceId);
    const std::vector<MeetingRow> candidates = co_await reading;
    int attempts = 0;
    for (const MeetingRow& candidate : candidates) {
        // Only notes actually tried count toward the limit. Skipped notes and those waiting for a
        // retry are passed over for free, so they cannot block the ones behind them.
        if (attempts >= kMaxAttemptsPerStep)
            break;
        const QString id = candidate.id();
        if (!autoOn && candidate.syncMode() != kManual)
            continue;
        if (skipped_.count(id))
            continue;
        // Looked up again for each note, because uploadOne can add or clear entries while it runs.
        // The first part of an entry is the time before which the note must wait.
        const auto& retries = sync_.audioRetries();
        if (const auto it = retries.find(id); it != retries.end() && deps_.now() < it->second.first)
            continue;
        ++attempts;
        co_await uploadOne(candidate, download);
    }
}

QCoro::Task<void> SyncAudio::uploadOne(MeetingRow candidate, bool download)
{
    const QString id = candidate.id();
    // Declared outside the try block so that a temporary file made before a failure is still known
    // and removed at the end.
    std::optional<UploadFile> made;
    // The outcome is only noted in the handlers and acted on afterwards. No exception of the
    // attempt gets past here, so one failing note does not stop the loop in uploadAudio.
    enum class Failed { None, Policy, NotFound, Other } failed = Failed::None;
    QString failureType;
    try {
        auto attempting = attempt(candidate, download, &made);
        co_await attempting;
    } catch (const PcDownloadDisabled&) {
        failed = Failed::Policy;
    } catch (const SyncNotFound&) {
        failed = Failed::NotFound;
    } catch (...) {
        failed = Failed::Other;
        // The type can only be asked for while the exception is being handled. The log gets this
        // name and not the message.
        failureType = currentExceptionTypeName();
    }
    switch (failed) {
    case Failed::None:
        break;
    case Failed::Policy:
        // A policy refusal would not change by waiting, so the note is set aside without a retry
        // time.
        skipped_.insert(id);
        break;
    case Failed::NotFound:
        deps_.log(QStringLiteral("[sync] 녹음 건너뜀: 서버에서 찾을 수 없음"));
        sync_.scheduleItemRetry(id);
        break;
    case Failed::Other:
        deps_.log(QStringLiteral("[sync] 녹음 올리기 실패 ") + failureType);
        sync_.scheduleItemRetry(id);
        break;
    }
    if (made && made->temporary)
        removeQuietly(made->path);
}

QCoro::Task<void> SyncAudio::attempt(MeetingRow candidate, bool download, std::optional<UploadFile>* made)
{
    const QString id = candidate.id();
    QString path;
    // A flag is needed because co_await is not allowed inside a catch handler. Asking the backend
    // before encoding also saves the encoding when a recording already exists.
    bool conflict = false;
    try {
        auto beginning = rpc_->audioBegin(id, QStringLiteral("m4a"));
        path = co_await beginning;
    } catch (const SyncConflict&) {
        conflict = true;
    }
    if (conflict) {
        // The backend already holds a recording for the note.
        if (download) {
            auto adopting = adoptCloudPath(id);
            co_await adopting;
        } else {
            skipped_.insert(id);
        }
        co_return;
    }
    if (deps_.encodeForUpload) {
        auto encoding = deps_.encodeForUpload(id);
        *made = co_await encoding;
    }
    // Without an encoder or a playable recording there is nothing to send, and a retry would find
    // the same.
    if (!*made) {
        skipped_.insert(id);
        co_return;
    }
    // When encoding fell back to a WAV source, the path reserved for m4a does not fit, so a second
    // one is requested. A conflict from this call is not caught here and becomes an ordinary
    // failure with a retry in uploadOne.
    const bool wav = (*made)->path.toLower().endsWith(QLatin1String(".wav"));
    if (wav) {
        auto beginning = rpc_->audioBegin(id, QStringLiteral("wav"));
        path = co_await beginning;
    }
    // Marked only once the object is really there (the upload treats an
    // existing object as uploaded); a failed upload waits for its retry.
    auto uploading = rpc_->uploadObject(path, (*made)->path,
                                        wav ? QStringLiteral("audio/wav") : QStringLiteral("audio/mp4"));
    co_await uploading;
    // The order matters: upload, report, mark. If any step throws, remote_audio stays NULL and the
    // note remains a candidate. The version passed is the one read at selection, and markUploaded
    // compares against the same one.
    auto finishing = rpc_->audioDone(id, candidate.serverVersion());
    const std::optional<qint64> newVersion = co_await finishing;
    auto marking = markUploaded(sync_.outbox(), id, path, candidate.serverVersion(), newVersion);
    co_await marking;
    sync_.clearItemRetry(id);
}

QCoro::Task<void> SyncAudio::adoptCloudPath(QString meetingId)
{
    auto reading = rpc_->getNote(meetingId);
    const std::optional<QJsonObject> note = co_await reading;
    const QJsonValue audio = note ? note->value(QStringLiteral("audio_path")) : QJsonValue();
    // A missing note and an empty path are treated alike: there is nothing to adopt, so the note
    // is not asked about again.
    if (!audio.isString() || audio.toString().isEmpty()) {
        skipped_.insert(meetingId);
        co_return;
    }
    auto storing = storeRemoteAudio(sync_.outbox(), meetingId, audio.toString());
    co_await storing;
}

QString SyncAudio::meetingFolderOf(const QString& target) const
{
    // The target must lie exactly one folder below the root. With root /r, /r/m1/a.wav passes,
    // while /r/a.wav and /r/m1/x/a.wav are refused. Cleaning the path first resolves any ".."
    // before the comparison.
    const QString folder = QDir::cleanPath(QFileInfo(target).absolutePath());
    const QString root = QDir::cleanPath(QFileInfo(deps_.recordingsRoot).absoluteFilePath());
    const QFileInfo folderInfo(folder);
    const auto refuse = [&target]() {
        return CloudAudioPathException(QStringLiteral("녹음을 받을 위치가 회의 폴더가 아니에요: ") + target);
    };
    if (deps_.recordingsRoot.isEmpty() || QDir::cleanPath(folderInfo.absolutePath()) != root)
        throw refuse();
    // Created only after the check above, so a refused target leaves no folder behind.
    if (!QDir().mkpath(folder))
        throw AppException(QStringLiteral("회의 폴더를 만들지 못했어요: ") + folder);
    // A link in the way must not lead the files elsewhere.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // The canonical path resolves links and is empty if the folder does not exist, which is why
    // the folder is made first. If /r/m1 links to /other/m1, its real parent is /other and it is
    // refused. The root itself may be a link, since its resolved form is compared.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || QFileInfo(canonical).absolutePath() != canonicalRoot)
        throw refuse();
    return canonical;
}

QCoro::Task<bool> SyncAudio::downloadCloudAudio(QString meetingId, QString target, Converter converter)
{
    auto reading = readMeeting(db_, meetingId);
    const std::optional<MeetingRow> meeting = co_await reading;
    // False means there is nothing to fetch or no workspace to fetch from; everything else that
    // stops the download is thrown.
    if (!meeting || !meeting->remoteAudio())
        co_return false;
    if (!sync_.hasWorkspace())
        co_return false;
    if (sync_.isPcDownloadBlocked())
        throw PcDownloadDisabled();
    const QString path = *meeting->remoteAudio();
    // The extension and the folder are checked before any transfer starts, so a bad path costs no
    // download.
    const QString ext = cloudAudioExtension(path);
    if (isWebOnly(ext))
        throw WebAudioOnly();
    const QString folder = meetingFolderOf(target);
    const QString targetFile = folder + QLatin1Char('/') + QFileInfo(target).fileName();
    // The microsecond stamp gives each attempt its own working names. Both files lie in the
    // target's own folder, which keeps the final rename within one file system.
    const qint64 stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const QString downloaded = folder + QStringLiteral("/.download-") + QString::number(stamp) + QLatin1Char('.') + ext;
    const QString converted = folder + QStringLiteral("/.convert-") + QString::number(stamp) + QStringLiteral(".wav");
    // The failure is held back so that the cleanup below runs on success and on error alike,
    // before it is thrown again.
    std::exception_ptr failure;
    try {
        auto fetching = rpc_->downloadObject(path, downloaded);
        co_await fetching;
        if (!converter)
            throw AppException(QStringLiteral("녹음을 변환할 수 없어요"));
        auto converting = converter(downloaded, converted);
        co_await converting;
        std::error_code error;
        // The final name appears only once conversion is complete, so readers never see a partial
        // recording there. The rename replaces an existing file; QFile::rename would refuse to.
        std::filesystem::rename(QFile::encodeName(converted).toStdString(),
                                QFile::encodeName(targetFile).toStdString(), error);
        if (error)
            throw AppException(QStringLiteral("녹음을 저장하지 못했어요: ") + targetFile);
    } catch (...) {
        failure = std::current_exception();
    }
    // The raw download is removed in every case. After a successful rename the converted name no
    // longer exists, and removing it does nothing.
    removeQuietly(downloaded);
    removeQuietly(converted);
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

}  // namespace orv
