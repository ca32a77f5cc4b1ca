#pragma once

#include "app/core/job_token.h"
#include "app/core/timeout.h"
#include "app/core/worker_promise.h"
#include "app/llm/provisioning/live_speed.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

class SpeechModelProvisioner;

// The kind of the notification of a failed fetch; its row offers the retry.
inline const QString kLiveModelNoticeKind = QStringLiteral("model");

// Brings the faster live whisper model onto the disk once this machine was
// measured too slow for the catalog model: beside the work, never while a
// meeting records, with its progress, and with a Korean failure that the
// notifications and the voice-engine section offer to retry. A start never
// waits for it; a meeting recognises with what is on disk.
class LiveModelFetcher : public QObject {
    Q_OBJECT
public:
    enum class State { idle, waiting, fetching, failed };

    struct Hooks {
        // Whether whisper recognises meetings here (no engine pack does).
        std::function<bool()> whisperRecognises;
        // Completes once no meeting is being recorded.
        std::function<QCoro::Task<void>()> waitWhileMeetingActive;
        // The app's notification of a failed fetch (title, body).
        std::function<void(const QString& title, const QString& body)> notifyFailure;
        std::function<int64_t()> nowMs;
        LogFn log;
    };

    static const QString kFailureTitle;

    LiveModelFetcher(SpeechModelProvisioner& provisioner, QString speedPath, Hooks hooks, QObject* parent = nullptr);
    ~LiveModelFetcher() override;

    // The kept figure of the catalog model on this machine's cores.
    std::optional<LiveSpeed> catalogFigure() const;
    // The figures send live recognition to the faster model.
    bool chosen() const;
    bool installed() const;
    // No engine pack recognises meetings here, so whisper does.
    bool whisperRecognises() const { return !hooks_.whisperRecognises || hooks_.whisperRecognises(); }
    // The live model's file when it is chosen and on disk; "" otherwise.
    QString chosenPath() const;
    // Folds a measurement of the model at `whisperModelPath` into its figure
    // and asks for the live model when the catalog model now falls behind.
    void recordMeasurement(const QString& whisperModelPath, double ratio);

    // Starts a fetch when the live model is chosen, missing and none runs
    // (at start-up, after a measurement, after each meeting). Only the first
    // failure of a run is notified, so an offline machine is told once.
    void request();
    // The user's retry: a failure is told again.
    void retry();
    // Stops a running fetch, keeping its partial file.
    void stop();

    State state() const { return state_; }
    // 0..1 while the transfer runs; none otherwise.
    std::optional<double> progress() const { return progress_; }
    // The last failure in Korean; "" when none.
    const QString& failureText() const { return failure_; }
    // Completes when the current fetch (if any) has ended; for tests.
    QCoro::Task<void> settled();

Q_SIGNALS:
    void changed();

private:
    void start(bool byUser);
    QCoro::Task<void> run(bool byUser);
    void setState(State state);
    QString modelIdOf(const QString& path) const;
    int64_t now() const;

    SpeechModelProvisioner& provisioner_;
    QString speedPath_;
    Hooks hooks_;
    State state_ = State::idle;
    std::optional<double> progress_;
    // The catalog model's figure as last read or recorded (read once).
    mutable std::optional<std::optional<LiveSpeed>> figure_;
    QString failure_;
    std::shared_ptr<JobToken> token_;
    std::optional<Promise<void>> running_;
    bool toldThisRun_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv
