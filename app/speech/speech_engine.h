#pragma once

// The second speech engine, offline or streaming, over one worker. EngineAsr
// is its only user during a meeting.

#include "app/core/app_exception.h"
#include "app/speech/engine_transcript.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// A failure of the second speech engine (its worker's errors and refusals);
// the facade turns it into AsrException.
ORV_DECLARE_EXCEPTION(SpeechEngineException, AppException)

class SpeechEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SpeechEngine() override = default;

    // The number of hot words now in force.
    virtual QCoro::Task<int> setHotwords(QStringList hotwords) = 0;
    virtual QCoro::Task<EngineTranscript> transcribe(std::vector<float> samples) = 0;
    virtual bool isStreaming() const = 0;
    virtual QCoro::Task<int> openStream() = 0;
    virtual QCoro::Task<std::optional<QString>> acceptStream(int id, std::vector<float> samples) = 0;
    virtual QCoro::Task<EngineTranscript> finishStream(int id) = 0;
    virtual QCoro::Task<void> cancelStream(int id) = 0;
    virtual QCoro::Task<void> close() = 0;

Q_SIGNALS:
    // The engine stopped by itself (its worker was lost), with the reason;
    // at most once, and never for a close().
    void status(const QString& reason);
};

// Opens the engine of an installed pack (by its root folder); failures are
// SpeechEngineException.
using EngineOpener = std::function<QCoro::Task<std::unique_ptr<SpeechEngine>>(QString packRoot)>;

}  // namespace orv
