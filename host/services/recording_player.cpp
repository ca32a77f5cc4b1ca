/*
 * Wraps a QMediaPlayer and its audio output, both created anew for every file. load() starts the
 * file, waits for loadSettled, and then judges the outcome by the player's status and error, not
 * by the signal. As loads can overlap, a generation number and the player's address tell a resumed
 * load whether it is still the current one. The remaining methods act on whatever player is
 * present.
 */
#include "host/services/recording_player.h"

#include "app/core/method_channel.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDebug>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <chrono>

namespace orv::host {
namespace {

constexpr std::chrono::seconds kLoadLimit{15};

// Loading has come to an end, well or badly: InvalidMedia counts too, so that a broken file ends
// the wait at once.
bool settled(QMediaPlayer::MediaStatus s)
{
    return s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia
        || s == QMediaPlayer::BufferingMedia || s == QMediaPlayer::InvalidMedia
        || s == QMediaPlayer::EndOfMedia;
}

}  // namespace

RecordingPlayer::RecordingPlayer(QObject* parent) : QObject(parent)
{
    // Debian's GStreamer back end ships without its plug-ins; FFmpeg plays everything.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

RecordingPlayer::~RecordingPlayer()
{
    unload();
}

QCoro::Task<int64_t> RecordingPlayer::load(QString path)
{
    unload();
    const uint64_t generation = ++generation_;
    auto failed = [&](const QString& message) {
        return PlatformException(QStringLiteral("player_failed"), message, path);
    };
    if (!QFileInfo(path).isFile())
        throw failed(QStringLiteral("파일을 열 수 없습니다: %1").arg(path));

    auto player = std::make_unique<QMediaPlayer>();
    auto output = std::make_unique<QAudioOutput>();
    player->setAudioOutput(output.get());
    QMediaPlayer* raw = player.get();
    connect(raw, &QMediaPlayer::mediaStatusChanged, this, [this, raw](QMediaPlayer::MediaStatus s) {
        // Signals of a player that has since been replaced must not wake the load of its
        // successor.
        if (player_.get() == raw && settled(s))
            Q_EMIT loadSettled();
    });
    connect(raw, &QMediaPlayer::errorOccurred, this, [this, raw](QMediaPlayer::Error e) {
        if (player_.get() == raw && e != QMediaPlayer::NoError)
            Q_EMIT loadSettled();
    });
    player_ = std::move(player);
    output_ = std::move(output);
    raw->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));

    // The source may settle inside setSource(), before anyone awaits the signal; waiting then
    // would last the full 15 seconds.
    if (!settled(raw->mediaStatus()) && raw->error() == QMediaPlayer::NoError)
        co_await qCoro(this, &RecordingPlayer::loadSettled, kLoadLimit);

    // Must come before raw is used again: a second load() or an unload() during the wait has
    // destroyed that player. The newer load's signal wakes the older one too, which then fails
    // here.
    if (generation != generation_ || player_.get() != raw)
        throw failed(QStringLiteral("다른 파일을 불러오는 중입니다"));
    QString problem;
    if (raw->error() != QMediaPlayer::NoError) {
        // The media backend's own words are for the log, not the note.
        qWarning().noquote() << "[RecordingPlayer] cannot open" << path << ":" << raw->errorString();
        problem = QStringLiteral("오디오 파일을 열 수 없습니다. 노트를 다시 열어 보세요");
    }
    else if (!settled(raw->mediaStatus()))
        problem = QStringLiteral("오디오 파일을 여는 데 시간이 너무 오래 걸립니다");
    else if (raw->mediaStatus() == QMediaPlayer::InvalidMedia || !raw->hasAudio())
        problem = QStringLiteral("오디오 파일을 열 수 없습니다");
    if (!problem.isEmpty()) {
        unload();
        throw failed(problem);
    }
    co_return raw->duration();
}

// The player refers to the output, so it is stopped and destroyed first.
void RecordingPlayer::unload()
{
    if (player_)
        player_->stop();
    player_.reset();
    output_.reset();
}

void RecordingPlayer::play()
{
    if (!player_)
        return;
    // Without an output device the FFmpeg back-end's renderer writes to a
    // device that was never opened and takes the process down.
    if (QMediaDevices::audioOutputs().isEmpty())
        throw PlatformException(QStringLiteral("player_failed"), QStringLiteral("재생할 오디오 장치가 없습니다"));
    player_->play();
}

void RecordingPlayer::pause()
{
    if (player_)
        player_->pause();
}

void RecordingPlayer::seek(int64_t positionMs)
{
    if (player_)
        player_->setPosition(positionMs);
}

void RecordingPlayer::setRate(double rate)
{
    // Rounds to single precision, so 1.1 reads back from rate() as about 1.10000002.
    if (player_)
        player_->setPlaybackRate(double(float(rate)));
}

// A rate set without a file is not remembered, hence the plain 1.0.
double RecordingPlayer::rate() const
{
    return player_ ? player_->playbackRate() : 1.0;
}

RecordingPlayer::State RecordingPlayer::state() const
{
    if (!player_)
        return {};
    return {player_->position(), player_->playbackState() == QMediaPlayer::PlayingState};
}

}  // namespace orv::host
