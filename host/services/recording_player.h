#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace orv::host {

// Plays one recording at a time for the note player. Positions and durations
// are whole milliseconds. Playing, pausing, seeking and rate changes without a
// loaded file are ignored.
class RecordingPlayer : public QObject {
    Q_OBJECT
public:
    struct State {
        int64_t positionMs = 0;
        bool playing = false;
        bool operator==(const State&) const = default;
    };

    explicit RecordingPlayer(QObject* parent = nullptr);
    ~RecordingPlayer() override;

    // Unloads the current file first. Resolves with the file's duration in ms,
    // or throws PlatformException "player_failed" with the path as details.
    QCoro::Task<int64_t> load(QString path);
    void unload();
    bool isLoaded() const { return bool(player_); }
    // Throws PlatformException "player_failed" when there is no audio output.
    void play();
    void pause();
    void seek(int64_t positionMs);
    void setRate(double rate);
    double rate() const;
    State state() const;

Q_SIGNALS:
    void loadSettled();

private:
    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> player_;
    uint64_t generation_ = 0;
};

}  // namespace orv::host
