/*
 * Loads a meeting's recording into the host's single audio player, steers it and mirrors its
 * position by polling while it plays. A static pointer names the player that owns the host, and
 * the transport calls check it before sending. Playing and seeking need a successful load() first.
 * The coroutines hold a copy of alive_ and check it after waiting, because the page can close
 * meanwhile. PlaybackController owns the player, keeps the page's view state and records seek
 * requests for the views, while a separate worker computes the waveform.
 */
#include "app/screens/note/models/recording_player.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"
#include "app/core/worker.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/wav_writer.h"
#include "app/speech/wav_reader.h"

#include <QDebug>
#include <QPointer>
#include <QVariantList>
#include <algorithm>

namespace orv {

namespace {

// The player whose recording the host holds; it does not own it.
QPointer<RecordingPlayer>& currentPlayer()
{
    // A QPointer empties itself when its player is destroyed, so current() yields null rather than
    // a dangling pointer.
    static QPointer<RecordingPlayer> player;
    return player;
}

}  // namespace

RecordingPlayer* RecordingPlayer::current()
{
    return currentPlayer().data();
}

RecordingPlayer::RecordingPlayer(CloudAudioFetcher cloudAudioFetcher, MeetingChannel* channel,
                                 PlayableFile playableFile, PeaksOf peaks, QObject* parent)
    : QObject(parent), channel_(channel), playableFile_(std::move(playableFile)),
      peaksOf_(peaks ? std::move(peaks) : PeaksOf(&waveformPeaksInWorker)),
      cloudAudioFetcher_(std::move(cloudAudioFetcher))
{
    pollTimer_.setInterval(kPollIntervalMs);
    // Only connected here; the timer runs from play() until a pause, a stop reported by the host,
    // or dispose().
    connect(&pollTimer_, &QTimer::timeout, this, [this] { detach(pollTick()); });
}

RecordingPlayer::~RecordingPlayer()
{
    *alive_ = false;
    // isCurrent() still works here, because QPointers to this object are cleared later, in the
    // QObject destructor. A current player therefore still unloads the host.
    if (!disposed_)
        dispose();
}

bool RecordingPlayer::isCurrent() const
{
    return currentPlayer().data() == this;
}

void RecordingPlayer::notifyUnlessDisposed()
{
    if (!disposed_)
        Q_EMIT changed();
}

QCoro::Task<void> RecordingPlayer::load(QString meetingId)
{
    // Any co_await below may outlive the player. Members may be touched only after this copy is
    // found true.
    const std::shared_ptr<bool> alive = alive_;
    loading_ = true;
    notifyUnlessDisposed();
    std::optional<QString> failure;
    try {
        std::optional<QString> file;
        if (playableFile_) {
            auto finding = playableFile_(meetingId);
            file = co_await finding;
        }
        if (!*alive)
            co_return;
        if (!file && cloudAudioFetcher_ && !disposed_) {
            auto fetching = cloudAudioFetcher_(meetingId);
            const bool fetched = co_await fetching;
            if (!*alive)
                co_return;
            // The fetch answers only whether it succeeded, so the path has to be looked up again.
            if (fetched && playableFile_) {
                auto again = playableFile_(meetingId);
                file = co_await again;
                if (!*alive)
                    co_return;
            }
        }
        if (!disposed_) {
            // A missing recording is not an error: nothing is loaded and no error text is set.
            if (!file) {
                loaded_ = false;
            } else {
                // Taken before the host is asked to load, so the previous player stops sending at
                // once and its later dispose() cannot unload this recording.
                currentPlayer() = this;
                int64_t duration = 0;
                if (channel_) {
                    auto loadingHost = channel_->playerLoad(*file);
                    duration = co_await loadingHost;
                    if (!*alive)
                        co_return;
                }
                // A negative duration becomes 0, and a duration of 0 counts as not loaded. Without
                // a channel the duration stays 0, so play() and seek() then do nothing.
                durationMs_ = std::max<int64_t>(0, duration);
                loaded_ = durationMs_ > 0;
                positionMs_ = 0;
                rate_ = 1.0;
                // Detached so that the player becomes usable without waiting for the waveform.
                if (loaded_)
                    detach(computePeaks(*file));
            }
        }
    } catch (const MeetingPlatformException& e) {
        failure = e.message();
    } catch (const WavWriteException& e) {
        if (!*alive)
            co_return;
        // The two tracks are played as one file, made on first play.
        qWarning().noquote() << "[RecordingPlayer] mix failed:" << e.message();
        failure = QStringLiteral("녹음을 재생할 파일을 만들지 못했습니다. 디스크 공간이 부족하면 공간을 비운 뒤 노트를 다시 여세요");
    } catch (...) {
        failure = errorTextOf(std::current_exception());
    }
    // A load that fails after the player went away (the page closed) has
    // nobody to tell.
    if (!*alive)
        co_return;
    if (failure) {
        loaded_ = false;
        errorText_ = *failure;
    }
    loading_ = false;
    notifyUnlessDisposed();
}

QCoro::Task<void> RecordingPlayer::computePeaks(QString path)
{
    const std::shared_ptr<bool> alive = alive_;
    std::vector<float> peaks;
    try {
        auto computing = peaksOf_(path, kPeakBuckets);
        peaks = co_await computing;
    } catch (...) {
        co_return;  // the bar draws without a waveform
    }
    if (*alive && !disposed_)
        setPeaks(std::move(peaks));
}

void RecordingPlayer::setPeaks(std::vector<float> peaks)
{
    if (disposed_)
        return;
    peaks_ = std::move(peaks);
    // Raised before the signal, so a painter that reacts to it already sees the new number.
    ++peaksRevision_;
    notifyUnlessDisposed();
}

QCoro::Task<void> RecordingPlayer::play()
{
    if (!loaded_ || !isCurrent() || !channel_)
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    auto playing = channel_->playerPlay();
    co_await playing;
    if (!*alive)
        co_return;
    // Set only once the host has answered; if the call throws, playing_ stays as it was and no
    // polling begins.
    playing_ = true;
    startPolling();
    notifyUnlessDisposed();
}

QCoro::Task<void> RecordingPlayer::pause()
{
    // Unlike play() and seek(), this does not require loaded_.
    if (!isCurrent() || !channel_)
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    auto pausing = channel_->playerPause();
    co_await pausing;
    if (!*alive)
        co_return;
    playing_ = false;
    pollTimer_.stop();
    notifyUnlessDisposed();
}

QCoro::Task<void> RecordingPlayer::seek(qint64 ms, bool play)
{
    if (!loaded_ || !isCurrent() || !channel_)
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    // Clamped to the recording: with a duration of 60000, 65000 becomes 60000 and -500 becomes 0.
    // It is stored before the host answers, so a step made right afterwards counts from the
    // target.
    positionMs_ = std::clamp<qint64>(ms, 0, durationMs_);
    auto seeking = channel_->playerSeek(positionMs_);
    co_await seeking;
    if (!*alive)
        co_return;
    notifyUnlessDisposed();
    // A player that is already playing just goes on from the new position. The parameter hides the
    // method's name, hence this->play().
    if (play && !playing_) {
        auto starting = this->play();
        co_await starting;
    }
}

QCoro::Task<void> RecordingPlayer::setRate(double rate)
{
    const std::shared_ptr<bool> alive = alive_;
    // Kept even when this player is not current and sends nothing; a later load() that finds a
    // file resets it to 1.0.
    rate_ = rate;
    if (isCurrent() && channel_) {
        auto setting = channel_->playerRate(rate);
        co_await setting;
        if (!*alive)
            co_return;
    }
    notifyUnlessDisposed();
}

QCoro::Task<void> RecordingPlayer::togglePlay()
{
    if (playing_) {
        auto pausing = pause();
        co_await pausing;
    } else {
        auto playing = play();
        co_await playing;
    }
}

QCoro::Task<void> RecordingPlayer::pollTick()
{
    if (!isCurrent() || !channel_)
        co_return;
    const std::shared_ptr<bool> alive = alive_;
    try {
        auto asking = channel_->playerState();
        const PlayerState state = co_await asking;
        if (!*alive || disposed_)
            co_return;
        positionMs_ = state.positionMs;
        // This is how the end of the recording is noticed. A tick only turns playing_ off; turning
        // it on is left to play().
        if (!state.playing) {
            playing_ = false;
            pollTimer_.stop();
        }
        notifyUnlessDisposed();
    } catch (...) {
        // the next tick asks again
    }
}

void RecordingPlayer::startPolling()
{
    pollTimer_.stop();
    pollTimer_.start();
}

void RecordingPlayer::dispose()
{
    if (disposed_)
        return;
    // Set first, so that coroutines still waiting send no more change signals.
    disposed_ = true;
    pollTimer_.stop();
    // Only the current player unloads, since otherwise the host holds another note's recording.
    if (isCurrent()) {
        currentPlayer() = nullptr;
        if (channel_)
            detach(channel_->playerUnload());
    }
}

void RecordingPlayer::toggle()
{
    detach(togglePlay());
}

void RecordingPlayer::seekTo(qint64 ms)
{
    detach(seek(ms, false));
}

void RecordingPlayer::stepBy(qint64 deltaMs)
{
    // The sum may fall outside the recording; seek() clamps it. Passing false leaves a paused
    // player paused.
    detach(seek(positionMs_ + deltaMs, false));
}

void RecordingPlayer::chooseRate(double rate)
{
    detach(setRate(rate));
}

// --- controller ---------------------------------------------------------------

PlaybackController::PlaybackController(RecordingPlayer* player, QObject* parent)
    : QObject(parent), player_(player)
{
    // The player becomes a child object and is deleted together with the controller.
    player_->setParent(this);
}

PlaybackController::~PlaybackController() = default;

QCoro::Task<void> PlaybackController::seekTo(qint64 ms, bool play)
{
    requestedPositionMs_ = ms;
    // The counter lets a view notice a repeated request for the same position, which would
    // otherwise look unchanged. The signal goes out before the player is asked, so views react
    // even when the player ignores the seek.
    ++seekRequests_;
    Q_EMIT changed();
    QPointer<RecordingPlayer> player = player_;
    auto seeking = player->seek(ms, play);
    co_await seeking;
}

void PlaybackController::seekAndPlay(qint64 ms)
{
    detach(seekTo(ms, true));
}

void PlaybackController::setQuery(const QString& text)
{
    if (text == query_)
        return;
    query_ = text;
    Q_EMIT changed();
}

void PlaybackController::toggleTranscriptSearch()
{
    // Active means an open row or a non-empty query. With the row closed and the query "abc", a
    // toggle therefore ends the search and clears the text instead of opening the row.
    searchOpen_ = !isTranscriptSearchActive();
    if (searchOpen_)
        ++focusRequests_;  // the field takes the focus when its row is shown
    else
        query_.clear();
    Q_EMIT changed();
}

void PlaybackController::openTranscriptSearch()
{
    searchOpen_ = true;
    // Counted even when the row is already open, so a repeated call brings the focus back; the
    // query is kept.
    ++focusRequests_;
    Q_EMIT changed();
}

void PlaybackController::setEditing(bool on)
{
    if (on == editing_)
        return;
    editing_ = on;
    Q_EMIT changed();
}

void PlaybackController::setMinutesView(bool on)
{
    if (on == minutesView_)
        return;
    minutesView_ = on;
    Q_EMIT changed();
}

void PlaybackController::toggleShare()
{
    showShare_ = !showShare_;
    Q_EMIT changed();
}

void PlaybackController::toggleSpeakers()
{
    hideSpeakers_ = !hideSpeakers_;
    Q_EMIT changed();
}

void PlaybackController::setSpeakerFilter(std::optional<QString> key)
{
    if (key == speakerFilter_)
        return;
    speakerFilter_ = std::move(key);
    Q_EMIT changed();
}

void PlaybackController::toggleSpeakerFilter(const QString& key)
{
    setSpeakerFilter(speakerFilter_ == key ? std::nullopt : std::optional<QString>(key));
}

void PlaybackController::dispose()
{
    // Only playback ends here. The player object stays alive as a child, so player() remains
    // valid.
    player_->dispose();
}

// --- waveform ------------------------------------------------------------------

QCoro::Task<std::vector<float>> waveformPeaksInWorker(QString path, int buckets)
{
    auto worker = std::make_shared<ThreadWorker>(
        QStringLiteral("waveform_worker"), [](const Value& request, const ThreadWorker::Poster&) -> Value {
            // The argument order matters: the path first, then the number of buckets.
            QVariantList args{request["path"].toString(), int(request["buckets"].toInt())};
            return Value(computeWaveformPeaks(args));
        });
    std::vector<float> peaks;
    std::exception_ptr failure;
    try {
        auto starting = worker->start();
        co_await starting;
        auto asking = worker->request(ValueMap{{QStringLiteral("path"), Value(path)},
                                               {QStringLiteral("buckets"), Value(int64_t(buckets))}});
        Value reply = co_await asking;
        peaks = reply.take<std::vector<float>>();
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept until the
        // worker has been stopped.
        failure = std::current_exception();
    }
    // Runs after success and failure alike, so the thread does not outlive its one request
    // unnoticed.
    auto stopping = worker->dispose(std::chrono::milliseconds(1000));
    co_await stopping;
    // The caller gets the original error; computePeaks() swallows it and leaves the bar without a
    // waveform.
    if (failure)
        std::rethrow_exception(failure);
    co_return peaks;
}

}  // namespace orv
