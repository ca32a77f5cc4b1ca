#include "app/speech/whisper_file_transcriber.h"

#include "app/core/app_exception.h"
#include "app/core/audio_source.h"
#include "app/core/error_text.h"
#include "app/database/meeting_repository.h"
#include "app/speech/speech_segment.h"
#include "app/speech/transcript_filter.h"
#include "app/speech/vad_params.h"
#include "app/speech/vad_segmenter.h"
#include "app/speech/wav_reader.h"

#include <algorithm>

namespace orv {

namespace {

const QString kTag = QStringLiteral("[WhisperFileTranscriber] ");
// One file at a time, so one voice-activity state is enough.
constexpr int kVadKey = 0;

int64_t toMs(int64_t sample) { return sample * 1000 / 16000; }

}  // namespace

WhisperFileTranscriber::WhisperFileTranscriber(WhisperEngine* engine, MeetingRepository& meetings, Hooks hooks,
                                               QObject* parent)
    : QObject(parent), engine_(engine), meetings_(meetings), hooks_(std::move(hooks))
{
}

WhisperFileTranscriber::~WhisperFileTranscriber() { *alive_ = false; }

void WhisperFileTranscriber::log(const QString& line) const
{
    if (hooks_.log)
        hooks_.log(line);
}

std::optional<double> WhisperFileTranscriber::progressOf(const QString& meetingId) const
{
    const auto it = progress_.find(meetingId);
    return it == progress_.end() ? std::nullopt : std::optional<double>(it->second);
}

void WhisperFileTranscriber::setProgress(const QString& meetingId, std::optional<double> value)
{
    if (value)
        progress_[meetingId] = *value;
    else
        progress_.erase(meetingId);
    Q_EMIT changed();
}

std::optional<QString> WhisperFileTranscriber::failureOf(const QString& meetingId) const
{
    const auto it = failures_.find(meetingId);
    return it == failures_.end() ? std::nullopt : std::optional<QString>(it->second);
}

QCoro::Task<bool> WhisperFileTranscriber::enqueue(QString meetingId)
{
    if (disposed_)
        co_return false;
    const auto alive = alive_;
    auto job = queue_.run<bool>([this, meetingId] { return run(meetingId); });
    Q_EMIT changed();
    const bool stored = co_await job;
    if (*alive)
        Q_EMIT changed();
    co_return stored;
}

QCoro::Task<bool> WhisperFileTranscriber::run(QString meetingId)
{
    if (disposed_)
        co_return false;
    const auto alive = alive_;
    QString failure;
    int lines = 0;
    try {
        auto running = meetings_.setRefineStatus(meetingId, QStringLiteral("running"));
        co_await running;
        setProgress(meetingId, 0.0);
        // A job cut short by a quit stored its first lines: it goes on after them.
        auto reading = meetings_.getSegments(meetingId);
        const auto stored = co_await reading;
        int64_t storedUntilMs = -1;
        for (const auto& row : stored)
            storedUntilMs = std::max<int64_t>(storedUntilMs, row.endMs());
        const QString track = hooks_.trackOf ? hooks_.trackOf(meetingId) : QString();
        auto transcribing = transcribeTrack(meetingId, track, storedUntilMs);
        lines = co_await transcribing;
        lines += int(stored.size());
    } catch (const std::exception& e) {
        failure = errorTextOf(e);
    }
    // The worker holds a large model: it goes between files.
    try {
        auto releasing = engine_->dispose();
        co_await releasing;
    } catch (...) {
    }
    if (!*alive)
        co_return false;
    setProgress(meetingId, std::nullopt);
    // A shutdown leaves the status as it was, so the job is not reported as failed.
    if (disposed_) {
        log(kTag + meetingId + QStringLiteral(": stopped by shutdown"));
        co_return false;
    }
    QString status = QStringLiteral("done");
    failures_.erase(meetingId);
    if (!failure.isEmpty()) {
        log(kTag + meetingId + QStringLiteral(" failed: ") + failure);
        status = QStringLiteral("failed");
        failures_[meetingId] = QStringLiteral("음성 인식이 중간에 멈췄습니다");
    } else if (lines == 0) {
        log(kTag + meetingId + QStringLiteral(": no speech found"));
        status = QStringLiteral("failed");
        failures_[meetingId] = QStringLiteral("파일에서 말소리를 찾지 못했습니다");
    } else {
        log(kTag + meetingId + QStringLiteral(": ") + QString::number(lines) + QStringLiteral(" lines"));
    }
    try {
        auto marking = meetings_.setRefineStatus(meetingId, status);
        co_await marking;
    } catch (const std::exception& e) {
        log(kTag + meetingId + QStringLiteral(" status: ") + typeNameOf(e));
    }
    co_return status == QLatin1String("done");
}

QCoro::Task<int> WhisperFileTranscriber::transcribeTrack(QString meetingId, QString track, int64_t storedUntilMs)
{
    const auto alive = alive_;
    if (!hooks_.prepareModels)
        throw AppException(QStringLiteral("no whisper model"));
    auto preparing = hooks_.prepareModels();
    const WhisperConfig config = co_await preparing;
    if (!*alive || disposed_)
        co_return 0;
    auto loading = engine_->load(config);
    co_await loading;
    auto resetting = engine_->vadReset(kVadKey);
    co_await resetting;

    WavReader reader = WavReader::open(track);
    const int64_t total = reader.sampleCount();
    VadSegmenter segmenter;
    std::vector<SpeechSegment> found;
    int lines = 0;
    for (int64_t at = 0; at <= total; at += kChunkSamples) {
        std::vector<float> samples;
        const bool last = at + kChunkSamples >= total;
        if (at < total) {
            samples = reader.readRange(at, std::min(total, at + kChunkSamples));
            // The file's end is padded with silence to whole frames.
            const size_t frames = (samples.size() + VadParams::kFrame - 1) / VadParams::kFrame;
            samples.resize(frames * VadParams::kFrame, 0.0f);
            auto probing = engine_->vadProbs(kVadKey, samples);
            const std::vector<float> probs = co_await probing;
            if (!*alive || disposed_)
                co_return lines;
            found = segmenter.addFrames(samples, probs);
        } else {
            found.clear();
        }
        if (last)
            if (auto rest = segmenter.flush())
                found.push_back(std::move(*rest));
        for (SpeechSegment& segment : found) {
            const int64_t startMs = toMs(segment.start);
            const int64_t endMs = toMs(std::min(segment.end, total));
            if (endMs <= storedUntilMs)
                continue;
            if (hooks_.gate) {
                auto waiting = hooks_.gate();
                co_await waiting;
            }
            if (!*alive || disposed_)
                co_return lines;
            auto recognising = engine_->transcribe(std::move(segment.samples));
            const AsrResult result = co_await recognising;
            if (!*alive || disposed_)
                co_return lines;
            if (isHallucination(result.text, result.noSpeechProbability))
                continue;
            const QString text = result.text.trimmed();
            if (text.isEmpty())
                continue;
            auto storing = meetings_.addSegment(meetingId, AudioSource::system, startMs, endMs, text);
            co_await storing;
            ++lines;
        }
        if (total > 0)
            setProgress(meetingId, double(std::min(total, at + kChunkSamples)) / double(total));
        if (last)
            break;
    }
    reader.close();
    co_return lines;
}

QCoro::Task<void> WhisperFileTranscriber::dispose()
{
    disposed_ = true;
    auto releasing = engine_->dispose();
    co_await releasing;
}

}  // namespace orv
