/*
 * Writes one WAV track per audio source of a meeting and makes a single playable file from them.
 * start opens the writers and pads them to the meeting's offset, append feeds them frames, and
 * closeAll ends them and forgets the current meeting. A write error closes that source alone,
 * while the others go on. Playback works from the files on disk: one track is used as it is,
 * several are mixed on a separate thread, and the mix is reused until a track is newer. The size
 * arithmetic relies on a 44-byte header and 16-bit samples at 16000 per second.
 */
#include "app/meeting/meeting_recorder.h"

#include "app/core/error_text.h"
#include "app/core/worker_promise.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QThread>
#include <QtEndian>

namespace orv {

bool isSafeMeetingId(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return re.match(id).hasMatch();
}

void checkMeetingId(const QString& id)
{
    // The error text carries no more than the first 64 characters of the id.
    if (!isSafeMeetingId(id))
        throw InvalidMeetingIdException(QStringLiteral("not a meeting id: ") + id.left(64));
}

void mixTracks(const QStringList& paths)
{
    if (paths.size() < 2)
        throw WavWriteException(QStringLiteral("nothing to mix"));
    const QString output = paths.last();
    const QString part = output + QStringLiteral(".part");
    std::vector<std::unique_ptr<QFile>> inputs;
    int64_t longest = 0;
    std::vector<int64_t> lengths;
    for (qsizetype i = 0; i + 1 < paths.size(); ++i) {
        auto f = std::make_unique<QFile>(paths[i]);
        if (!f->open(QIODevice::ReadOnly))
            throw WavWriteException(QStringLiteral("cannot read ") + paths[i]);
        // Two bytes per sample after the header: a file of 32044 bytes holds 16000 samples. A file
        // shorter than its header counts as empty.
        const int64_t n = std::max<int64_t>(0, (f->size() - 44) / 2);
        lengths.push_back(n);
        longest = std::max(longest, n);
        f->seek(44);
        inputs.push_back(std::move(f));
    }
    // A part left by an interrupted mix must not be the file that the writer opens next.
    QFile::remove(part);
    bool ok = false;
    try {
        auto out = WavWriter::open(part);
        std::vector<float> block;
        QByteArray raw;
        for (int64_t at = 0; at < longest; at += 16000) {
            const int64_t n = std::min<int64_t>(16000, longest - at);
            block.assign(size_t(n), 0.0f);
            for (size_t k = 0; k < inputs.size(); ++k) {
                // Tracks may differ in length, and a shorter one adds silence after its end. With
                // 40000 and 20000 samples, the block at 16000 takes 4000 from the second track,
                // and the block at 32000 takes none.
                const int64_t have = std::clamp<int64_t>(lengths[k] - at, 0, n);
                if (have == 0)
                    continue;
                raw = inputs[k]->read(have * 2);
                if (raw.size() != have * 2)
                    throw WavWriteException(QStringLiteral("short read in ") + paths[qsizetype(k)]);
                for (int64_t j = 0; j < have; ++j)
                    block[size_t(j)] += float(qFromLittleEndian<qint16>(raw.constData() + 2 * j)) / 32768.0f;
            }
            out->appendFloat(block);
        }
        // Closed inside the try so that a failure here also removes the part.
        out->close();
        ok = true;
    } catch (...) {
        QFile::remove(part);
        throw;
    }
    if (ok) {
        // QFile::rename does not replace an existing file, so the former mix has to go first. It
        // stays in place until the new one is complete.
        QFile::remove(output);
        if (!QFile::rename(part, output)) {
            QFile::remove(part);
            throw WavWriteException(QStringLiteral("cannot rename the mix to ") + output);
        }
    }
}

struct MeetingRecorder::MixJob {
    Promise<void> done;
};

MeetingRecorder::MeetingRecorder(QString recordingsRoot, LogFn log, int64_t maxSamplesPerTrack)
    : root_(std::move(recordingsRoot)), log_(std::move(log)), maxSamples_(maxSamplesPerTrack)
{
}

MeetingRecorder::~MeetingRecorder()
{
    closeAll();
}

QString MeetingRecorder::meetingDir(const QString& meetingId) const
{
    // The other path methods build on this one, so they throw for a bad id too.
    checkMeetingId(meetingId);
    return root_ + QLatin1Char('/') + meetingId;
}

QString MeetingRecorder::trackFile(const QString& meetingId, AudioSource source) const
{
    return meetingDir(meetingId) + QLatin1Char('/') + audioSourceName(source) + QStringLiteral(".wav");
}

QString MeetingRecorder::mixFile(const QString& meetingId) const
{
    return meetingDir(meetingId) + QStringLiteral("/mix.wav");
}

int64_t MeetingRecorder::samplesWritten(AudioSource source) const
{
    // Counts open writers only: a closed track gives 0 even if its file exists.
    auto it = writers_.find(source);
    return it == writers_.end() ? 0 : it->second->samples();
}

void MeetingRecorder::start(const QString& meetingId, const AudioSourceSet& sources, int64_t offsetMs)
{
    checkMeetingId(meetingId);
    // Starting the same meeting again keeps its open writers and its failed sources. After
    // closeAll there is no current meeting, so even the same id begins afresh and failed sources
    // get another try.
    if (current_ != meetingId) {
        closeAll();
        failed_.clear();
        current_ = meetingId;
    }
    for (AudioSource source : sources) {
        if (failed_.count(source))
            continue;
        try {
            auto it = writers_.find(source);
            if (it == writers_.end())
                it = writers_.emplace(source, WavWriter::open(trackFile(meetingId, source), maxSamples_)).first;
            // Fills the gap up to the offset with silence to keep the tracks aligned. At 2500 ms a
            // track should hold 40000 samples; if it has 16000, 24000 zeros follow. A track
            // already past the offset is left alone.
            const int64_t missing = offsetMs * 16000 / 1000 - it->second->samples();
            if (missing > 0)
                it->second->appendZeros(missing);
        } catch (const std::exception& e) {
            stopSource(source, e);
        }
    }
}

void MeetingRecorder::append(const PcmFrame& frame)
{
    auto it = writers_.find(frame.source);
    // Frames of a source that was never started, or that has failed, are dropped here.
    if (it == writers_.end())
        return;
    try {
        it->second->appendFloat(frame.samples);
    } catch (const std::exception& e) {
        stopSource(frame.source, e);
    }
}

void MeetingRecorder::stopSource(AudioSource source, const std::exception& error)
{
    failed_.insert(source);
    auto it = writers_.find(source);
    if (it != writers_.end()) {
        // Taken out of the map before closing, so the source no longer counts as open whatever
        // close does. An error from close is dropped because the first error is the one reported.
        std::unique_ptr<WavWriter> w = std::move(it->second);
        writers_.erase(it);
        try {
            w->close();
        } catch (...) {
        }
    }
    if (log_)
        log_(QStringLiteral("[MeetingRecorder] ") + audioSourceLabel(source) + QStringLiteral(" 녹음을 멈춥니다: ") +
             errorTextOf(error));
    if (!onFailure_ || !current_)
        return;
    RecorderFailure failure;
    failure.source = source;
    failure.trackFull = dynamic_cast<const WavLimitException*>(&error) != nullptr;
    // The size limit takes precedence, so the two flags are never both set.
    failure.diskFull = !failure.trackFull && isFull(root_);
    // Measured from the files on disk, which is why the writer is closed first. A longest track of
    // 480000 samples gives 30000 ms.
    failure.keptMs = samplesToMs(longestTrackSamples(*current_));
    onFailure_(failure);
}

bool MeetingRecorder::isFull(const QString& folder)
{
    // Less room than a second of one track: nothing more can be recorded.
    QStorageInfo storage(folder);
    storage.refresh();
    // 16000 samples of two bytes make the 32000. A volume that cannot be queried counts as not
    // full.
    return storage.isValid() && storage.isReady() && storage.bytesAvailable() < 32000;
}

void MeetingRecorder::closeAll()
{
    for (auto& [source, writer] : writers_) {
        try {
            // Caught for each writer, so one failed close does not leave the other tracks open.
            writer->close();
        } catch (const std::exception& e) {
            if (log_)
                log_(QStringLiteral("[MeetingRecorder] close: ") + typeNameOf(e));
        }
    }
    writers_.clear();
    current_.reset();
}

std::map<AudioSource, QString> MeetingRecorder::existingTracks(const QString& meetingId) const
{
    std::map<AudioSource, QString> out;
    for (AudioSource s : kAudioSources) {
        const QString f = trackFile(meetingId, s);
        if (QFileInfo::exists(f))
            out[s] = f;
    }
    return out;
}

void MeetingRecorder::markPlanned(const QString& meetingId)
{
    const QString dir = meetingDir(meetingId);
    QFile mark(dir + QStringLiteral("/planned-note"));
    // The folder may not exist yet, so it is made before the file is opened. The mark stays empty;
    // wasPlanned looks only at whether it exists.
    if (!QDir().mkpath(dir) || !mark.open(QIODevice::WriteOnly)) {
        if (log_)
            log_(QStringLiteral("[MeetingRecorder] planned mark: ") + mark.errorString());
    }
}

bool MeetingRecorder::wasPlanned(const QString& meetingId) const
{
    return QFileInfo::exists(meetingDir(meetingId) + QStringLiteral("/planned-note"));
}

void MeetingRecorder::repairTracks(const QString& meetingId)
{
    for (const auto& [source, file] : existingTracks(meetingId)) {
        // A track that is being recorded already has a writer, and a second one must not touch its
        // file.
        if (current_ == meetingId && writers_.count(source))
            continue;
        try {
            auto w = WavWriter::open(file, maxSamples_);
            w->close();
        } catch (const std::exception& e) {
            if (log_)
                log_(QStringLiteral("[MeetingRecorder] repair: ") + typeNameOf(e));
        }
    }
}

int64_t MeetingRecorder::longestTrackSamples(const QString& meetingId) const
{
    int64_t longest = 0;
    // The starting 0 also covers a file shorter than its header, whose result would be negative.
    for (const auto& [source, file] : existingTracks(meetingId))
        longest = std::max<int64_t>(longest, (QFileInfo(file).size() - 44) / 2);
    return longest;
}

namespace {

// Runs the blocking mix on a thread of its own and resumes on the main thread.
QCoro::Task<void> mixInThread(QStringList paths)
{
    Promise<void> done;
    QObject* app = QCoreApplication::instance();
    QThread* thread = QThread::create([paths, done, app]() mutable {
        std::exception_ptr error;
        try {
            mixTracks(paths);
        } catch (...) {
            error = std::current_exception();
        }
        // The promise is settled through the application object's event loop, so the waiting
        // coroutine does not resume on the worker thread.
        QMetaObject::invokeMethod(app, [done, error]() mutable {
            if (error)
                done.reject(error);
            else
                done.resolve();
        }, Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    co_await done;
}

}  // namespace

QCoro::Task<void> MeetingRecorder::mixOnce(QString meetingId, QStringList paths)
{
    // One mix per meeting at a time; later callers wait for the running one.
    auto it = mixes_.find(meetingId);
    if (it != mixes_.end()) {
        // Awaits a copy of the promise, because the map entry is erased before the job is settled.
        // A failed mix throws in each waiting caller as well.
        Promise<void> running = it->second->done;
        co_await running;
        co_return;
    }
    auto job = std::make_shared<MixJob>();
    // Entered before the first suspension, so a caller arriving during the mix finds it.
    mixes_[meetingId] = job;
    std::exception_ptr error;
    try {
        auto mix = mixInThread(paths);
        co_await mix;
    } catch (...) {
        error = std::current_exception();
    }
    // Erased before settling, so a caller that resumes and asks again starts a new mix instead of
    // finding the finished one.
    mixes_.erase(meetingId);
    if (error) {
        job->done.reject(error);
        std::rethrow_exception(error);
    }
    job->done.resolve();
}

QCoro::Task<std::optional<QString>> MeetingRecorder::playableFile(QString meetingId)
{
    const auto tracks = existingTracks(meetingId);
    if (tracks.empty())
        co_return std::nullopt;
    if (tracks.size() == 1)
        co_return std::optional<QString>(tracks.begin()->second);
    const QString mix = mixFile(meetingId);
    QDateTime newest;
    for (const auto& [s, f] : tracks)
        newest = std::max(newest, QFileInfo(f).lastModified());
    const QFileInfo mixInfo(mix);
    // An equal time counts as fresh. A track written after the mix makes it stale and leads to a
    // new one.
    if (mixInfo.exists() && mixInfo.lastModified() >= newest)
        co_return std::optional<QString>(mix);
    QStringList paths;
    for (const auto& [s, f] : tracks)
        paths << f;
    // mixTracks takes the last path as its output, so the mix has to come after the tracks.
    paths << mix;
    auto run = mixOnce(meetingId, paths);
    co_await run;
    co_return std::optional<QString>(mix);
}

void MeetingRecorder::deleteMeetingAudio(const QString& meetingId)
{
    QDir dir(meetingDir(meetingId));
    // Removes the whole folder, so the mix and the planned mark go with the tracks.
    if (dir.exists())
        dir.removeRecursively();
}

}  // namespace orv
