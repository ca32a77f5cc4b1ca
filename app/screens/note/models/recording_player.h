#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {

class MeetingChannel;
class MeetingRecorder;

// Plays one finished meeting's recording through the host's single audio
// player. Only the current player (the one that loaded last) talks to the
// host; an older one keeps its fields but sends nothing.
class RecordingPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its player.")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY changed)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(double rate READ rate NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorTextOrEmpty NOTIFY changed)
    Q_PROPERTY(bool hasPeaks READ hasPeaks NOTIFY changed)

public:
    static constexpr int kPollIntervalMs = 200;
    static constexpr int kPeakBuckets = 1600;
    // Fetches the meeting's recording from the cloud; answers whether it did.
    using CloudAudioFetcher = std::function<QCoro::Task<bool>(QString)>;
    // The file to play of a meeting, or none.
    using PlayableFile = std::function<QCoro::Task<std::optional<QString>>(QString)>;
    // The waveform of a file in `buckets` peaks, computed off the main thread.
    using PeaksOf = std::function<QCoro::Task<std::vector<float>>(QString, int)>;

    RecordingPlayer(CloudAudioFetcher cloudAudioFetcher, MeetingChannel* channel, PlayableFile playableFile,
                    PeaksOf peaks = {}, QObject* parent = nullptr);
    ~RecordingPlayer() override;

    bool loading() const { return loading_; }
    bool loaded() const { return loaded_; }
    qint64 durationMs() const { return durationMs_; }
    qint64 positionMs() const { return positionMs_; }
    bool playing() const { return playing_; }
    double rate() const { return rate_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    QString errorTextOrEmpty() const { return errorText_.value_or(QString()); }
    const std::optional<std::vector<float>>& peaks() const { return peaks_; }
    bool hasPeaks() const { return peaks_.has_value(); }
    bool disposed() const { return disposed_; }
    bool isCurrent() const;
    bool isPolling() const { return pollTimer_.isActive(); }
    // Bumped each time the peaks list is replaced (painters compare by it).
    int peaksRevision() const { return peaksRevision_; }

    QCoro::Task<void> load(QString meetingId);
    QCoro::Task<void> play();
    QCoro::Task<void> pause();
    QCoro::Task<void> seek(qint64 ms, bool play = false);
    QCoro::Task<void> setRate(double rate);
    QCoro::Task<void> togglePlay();
    QCoro::Task<void> pollTick();
    void startPolling();
    void setPeaks(std::vector<float> peaks);
    void dispose();

    // Fire-and-forget forms for the views.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seekTo(qint64 ms);
    Q_INVOKABLE void stepBy(qint64 deltaMs);
    Q_INVOKABLE void chooseRate(double rate);

    // The recording of another note took the host; for tests of the handover.
    static RecordingPlayer* current();

Q_SIGNALS:
    void changed();

private:
    void notifyUnlessDisposed();
    QCoro::Task<void> computePeaks(QString path);

    MeetingChannel* channel_;
    PlayableFile playableFile_;
    PeaksOf peaksOf_;
    CloudAudioFetcher cloudAudioFetcher_;
    bool loading_ = false;
    bool loaded_ = false;
    qint64 durationMs_ = 0;
    qint64 positionMs_ = 0;
    bool playing_ = false;
    double rate_ = 1.0;
    std::optional<QString> errorText_;
    std::optional<std::vector<float>> peaks_;
    int peaksRevision_ = 0;
    QTimer pollTimer_;
    bool disposed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The note page's view state: the transcript panel's search, view mode, edit
// mode and speaker filter, and the one way to move playback from the page.
class PlaybackController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its controller.")
    Q_PROPERTY(orv::RecordingPlayer* player READ player CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(bool searchOpen READ searchOpen NOTIFY changed)
    Q_PROPERTY(bool searchActive READ isTranscriptSearchActive NOTIFY changed)
    Q_PROPERTY(bool showShare READ showShare NOTIFY changed)
    Q_PROPERTY(bool hideSpeakers READ hideSpeakers NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(bool minutesView READ minutesView NOTIFY changed)
    Q_PROPERTY(int focusRequests READ focusRequests NOTIFY changed)
    Q_PROPERTY(QString speakerFilter READ speakerFilterText NOTIFY changed)
    Q_PROPERTY(int seekRequests READ seekRequests NOTIFY changed)
    Q_PROPERTY(qint64 requestedPositionMs READ requestedPositionOrMinus NOTIFY changed)

public:
    // Takes ownership of the player.
    explicit PlaybackController(RecordingPlayer* player, QObject* parent = nullptr);
    ~PlaybackController() override;

    RecordingPlayer* player() const { return player_; }
    const QString& query() const { return query_; }
    bool searchOpen() const { return searchOpen_; }
    bool isTranscriptSearchActive() const { return searchOpen_ || !query_.isEmpty(); }
    bool showShare() const { return showShare_; }
    bool hideSpeakers() const { return hideSpeakers_; }
    bool editing() const { return editing_; }
    bool minutesView() const { return minutesView_; }
    int focusRequests() const { return focusRequests_; }
    const std::optional<QString>& speakerFilter() const { return speakerFilter_; }
    QString speakerFilterText() const { return speakerFilter_.value_or(QString()); }
    const std::optional<qint64>& requestedPositionMs() const { return requestedPositionMs_; }
    qint64 requestedPositionOrMinus() const { return requestedPositionMs_.value_or(-1); }
    int seekRequests() const { return seekRequests_; }

    QCoro::Task<void> seekTo(qint64 ms, bool play = true);
    Q_INVOKABLE void seekAndPlay(qint64 ms);
    Q_INVOKABLE void setQuery(const QString& text);
    Q_INVOKABLE void toggleTranscriptSearch();
    Q_INVOKABLE void openTranscriptSearch();
    Q_INVOKABLE void setEditing(bool on);
    Q_INVOKABLE void setMinutesView(bool on);
    Q_INVOKABLE void toggleShare();
    Q_INVOKABLE void toggleSpeakers();
    void setSpeakerFilter(std::optional<QString> key);
    // The chip of a speaker: sets the filter to it, or clears it when it is already the filter.
    Q_INVOKABLE void toggleSpeakerFilter(const QString& key);
    Q_INVOKABLE void clearSpeakerFilter() { setSpeakerFilter(std::nullopt); }
    void dispose();

Q_SIGNALS:
    void changed();

private:
    RecordingPlayer* player_;
    QString query_;
    bool searchOpen_ = false;
    bool showShare_ = false;
    bool hideSpeakers_ = false;
    bool editing_ = false;
    bool minutesView_ = false;
    int focusRequests_ = 0;
    std::optional<QString> speakerFilter_;
    std::optional<qint64> requestedPositionMs_;
    int seekRequests_ = 0;
};

// Runs the waveform of a file in a short-lived worker thread of its own.
QCoro::Task<std::vector<float>> waveformPeaksInWorker(QString path, int buckets);

}  // namespace orv
