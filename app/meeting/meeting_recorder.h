#pragma once

#include "app/core/app_exception.h"
#include "app/core/audio_source.h"
#include "app/core/timeout.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/wav_writer.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace orv {

// A meeting id that is not a plain folder name.
ORV_DECLARE_EXCEPTION(InvalidMeetingIdException, AppException)

// Ids become folder names: letters, digits, "-" and "_" only, 1 to 128 long.
bool isSafeMeetingId(const QString& id);
// Throws InvalidMeetingIdException.
void checkMeetingId(const QString& id);

// Mixes the tracks (all but the last path) into the last path, through
// "<output>.part" renamed on success; a failure leaves no output. Blocking.
void mixTracks(const QStringList& paths);

// A track that stopped taking writes: its source, whether the disk under the
// recordings is full, whether the track reached the largest size a WAV file
// can describe, and how much of the meeting the tracks keep.
struct RecorderFailure {
    AudioSource source = AudioSource::mic;
    bool diskFull = false;
    bool trackFull = false;
    int64_t keptMs = 0;
};

// One WAV track per source for the meeting being recorded, under
// <root>/<meeting id>/. Main thread; writes are synchronous.
class MeetingRecorder {
public:
    MeetingRecorder(QString recordingsRoot, LogFn log, int64_t maxSamplesPerTrack = WavWriter::kMaxSamples);
    ~MeetingRecorder();

    void start(const QString& meetingId, const AudioSourceSet& sources, int64_t offsetMs);
    void append(const PcmFrame& frame);
    void closeAll();

    const QString& root() const { return root_; }
    QString meetingDir(const QString& meetingId) const;
    QString trackFile(const QString& meetingId, AudioSource source) const;
    QString mixFile(const QString& meetingId) const;
    std::map<AudioSource, QString> existingTracks(const QString& meetingId) const;
    // The file to play: the one track, or the mix (made when missing or stale).
    QCoro::Task<std::optional<QString>> playableFile(QString meetingId);
    void deleteMeetingAudio(const QString& meetingId);
    // A mark in the meeting's folder that its note was made ahead of the
    // recording (the row alone no longer says so once it records).
    void markPlanned(const QString& meetingId);
    bool wasPlanned(const QString& meetingId) const;

    // Closes the tracks of a meeting left open by a crash: every header is
    // rewritten from the file's length (whole samples).
    void repairTracks(const QString& meetingId);
    // Samples in the longest source track on disk (0 when there is none):
    // the length of what the meeting recorded.
    int64_t longestTrackSamples(const QString& meetingId) const;
    static int64_t samplesToMs(int64_t samples) { return samples * 1000 / 16000; }

    // Told once per source that stops taking writes, right after its track
    // was closed with a valid header.
    using FailureHandler = std::function<void(const RecorderFailure&)>;
    void setFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }

    const std::optional<QString>& currentMeeting() const { return current_; }
    bool isOpen(AudioSource source) const { return writers_.count(source) > 0; }
    int64_t samplesWritten(AudioSource source) const;

    // The file system under the folder has less room than one second of a track.
    static bool isFull(const QString& folder);

private:
    void stopSource(AudioSource source, const std::exception& error);
    QCoro::Task<void> mixOnce(QString meetingId, QStringList paths);

    QString root_;
    LogFn log_;
    int64_t maxSamples_;
    std::map<AudioSource, std::unique_ptr<WavWriter>> writers_;
    AudioSourceSet failed_;
    std::optional<QString> current_;
    struct MixJob;
    std::map<QString, std::shared_ptr<MixJob>> mixes_;
    FailureHandler onFailure_;
};

}  // namespace orv
