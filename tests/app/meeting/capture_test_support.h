/*
 * Replaces a meeting's storage, model preparation and host with objects that a test scripts
 * through public fields and then reads back. The store applies each write to its maps and vectors
 * at once, and its hooks can make a write fail. The host double attaches itself to a messenger and
 * answers calls by method name, while audio goes the other way as events. Nothing here takes a
 * lock, so calls and inspection belong on one thread.
 */
#pragma once

// Doubles and helpers shared by the capture tests and the capture benchmark.

#include "app/core/method_channel.h"
#include "app/core/worker_promise.h"
#include "app/llm/provisioning/live_speed.h"
#include "app/meeting/meeting_channel_contract.h"
#include "app/meeting/meeting_collaborators.h"
#include "app/meeting/meeting_store.h"
#include "app/speech/engine_asr.h"
#include "tests/app/speech/fake_speech_engine.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QStringList>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace orv::test {

// Meeting rows and transcript lines in memory.
class MemoryStore : public MeetingStore {
public:
    struct Row {
        QString id;
        QString title;
        QString status;
        AudioSourceSet sources;
        int64_t startedAt = 0;
        std::optional<int64_t> endedAt;
        std::optional<QString> error;
        std::optional<QString> refineStatus;
        QString origin = QStringLiteral("live");
        QString language;
        NewMeetingFields fields;
    };
    struct Line {
        int64_t id = 0;
        QString meetingId;
        AudioSource source;
        int64_t startMs = 0;
        int64_t endMs = 0;
        QString text;
    };

    // Keys sort as text, so with ten or more meetings "m10" comes before "m2" when the rows are
    // walked.
    std::map<QString, Row> rows;
    std::vector<Line> lines;
    // Not wound back by a retraction, so a removed line's id is not given out again.
    int64_t nextLine = 1;
    int counter = 0;
    // Counts attempts, including those that onAdd makes fail.
    int addCalls = 0;
    std::vector<int64_t> retracted;
    std::function<void(const QString&)> onAdd;  // may throw to fail a write
    std::function<void(const QString&)> onStatus;  // given the status; may throw to fail the write

    QCoro::Task<QString> createMeeting(AudioSourceSet sources, int64_t startedAt, QString title,
                                       NewMeetingFields fields) override
    {
        // The counter is raised before use, so the first meeting is "m1".
        const QString id = QStringLiteral("m%1").arg(++counter);
        Row r;
        r.id = id;
        r.title = title;
        r.status = fields.status;
        r.sources = sources;
        r.startedAt = startedAt;
        r.origin = fields.origin;
        r.language = fields.language;
        r.fields = fields;
        rows[id] = r;
        co_return id;
    }
    QCoro::Task<void> markRecording(QString id, QString language, AudioSourceSet sources, int64_t startedAt) override
    {
        // An unknown id gets a new row here, which is why the id is written too. On an existing
        // row the title, origin and creation fields survive.
        Row& r = rows[id];
        r.id = id;
        r.status = QStringLiteral("recording");
        r.language = language;
        r.sources = sources;
        r.startedAt = startedAt;
        // Clears the end and error of an earlier run, which setStatus cannot do because it skips
        // empty values.
        r.endedAt.reset();
        r.error.reset();
        co_return;
    }
    QCoro::Task<void> setStatus(QString id, QString status, std::optional<int64_t> endedAt,
                                std::optional<QString> error) override
    {
        // Runs before the row is touched, so a throwing hook leaves the old status, end and error
        // in place.
        if (onStatus)
            onStatus(status);
        Row& r = rows[id];
        r.status = status;
        if (endedAt)
            r.endedAt = endedAt;
        if (error)
            r.error = error;
        co_return;
    }
    QCoro::Task<void> setRefineStatus(QString id, std::optional<QString> refineStatus) override
    {
        // Assigned as given: an empty value clears the earlier one, unlike the optionals of
        // setStatus.
        rows[id].refineStatus = refineStatus;
        co_return;
    }
    QCoro::Task<void> markUploaded(QString id) override
    {
        rows[id].origin = QStringLiteral("upload");
        co_return;
    }
    QCoro::Task<int64_t> addSegment(QString meetingId, AudioSource source, int64_t startMs, int64_t endMs,
                                    QString text) override
    {
        // Counted before the hook runs. If the hook throws, no line is stored and no id is used
        // up; the exception reaches whoever awaits the task.
        ++addCalls;
        if (onAdd)
            onAdd(text);
        Line l{nextLine++, meetingId, source, startMs, endMs, text};
        lines.push_back(l);
        co_return l.id;
    }
    QCoro::Task<void> retractSegment(int64_t rowId, std::optional<int64_t>) override
    {
        // Noted even when no line has this id, so a test sees each request and not just the
        // successful removals.
        retracted.push_back(rowId);
        std::erase_if(lines, [rowId](const Line& l) { return l.id == rowId; });
        co_return;
    }
    QCoro::Task<bool> hasMeeting(QString id) override { co_return rows.count(id) > 0; }
    QCoro::Task<bool> hasSegment(QString meetingId, AudioSource source, int64_t startMs, int64_t endMs,
                                 QString text) override
    {
        // All five values must be equal; a start that differs by 1 ms is a different line.
        for (const Line& l : lines)
            if (l.meetingId == meetingId && l.source == source && l.startMs == startMs && l.endMs == endMs
                && l.text == text)
                co_return true;
        co_return false;
    }
    QCoro::Task<QStringList> interruptedMeetingIds() override
    {
        QStringList ids;
        for (const auto& [id, r] : rows)
            if (r.status == QLatin1String("recording") || r.status == QLatin1String("paused"))
                ids << id;
        co_return ids;
    }
    // Closes each row left recording or paused, or removes it if nothing was captured. The map
    // gives audio lengths by meeting id; a meeting absent from it counts as unknown, not as
    // silent, and is therefore kept.
    QCoro::Task<MeetingRecovery> recoverInterrupted(std::map<QString, int64_t> audioMs) override
    {
        MeetingRecovery done;
        // The loop has no step of its own because erase already returns the next iterator; each
        // path must advance exactly once.
        for (auto it = rows.begin(); it != rows.end();) {
            Row& r = it->second;
            if (r.status != QLatin1String("recording") && r.status != QLatin1String("paused")) {
                ++it;
                continue;
            }
            int64_t end = 0;
            bool hasLines = false;
            for (const Line& l : lines)
                if (l.meetingId == r.id) {
                    end = std::max(end, l.endMs);
                    hasLines = true;
                }
            auto audio = audioMs.find(r.id);
            // Removal needs all four conditions: a known audio length, that length zero or less,
            // no lines, and no memo. A meeting with a memo is ended instead, even without audio.
            if (audio != audioMs.end() && audio->second <= 0 && !hasLines && !r.fields.memo) {
                done.removed << r.id;
                it = rows.erase(it);
                continue;
            }
            if (audio != audioMs.end())
                end = std::max(end, audio->second);
            r.status = QStringLiteral("ended");
            // The end is the later of the last line and the audio. Started at 1000 with a line
            // ending at 5000 and 7000 ms of audio, the row ends at 8000; with neither, it ends at
            // its own start.
            r.endedAt = r.startedAt + end;
            r.error = QStringLiteral("앱이 녹음 중에 종료되었습니다");
            ++done.ended;
            ++it;
        }
        co_return done;
    }
};

// Speech models already on disk, or held until the start is cancelled.
class ReadyModels : public SpeechModelPreparer {
public:
    explicit ReadyModels(QString vad, QString whisper = {}) : vad_(std::move(vad)), whisper_(std::move(whisper)) {}
    // Read once when a preparation begins; clearing it later does not release one that is already
    // waiting for its cancel.
    bool hold = false;
    QCoro::Task<PreparedSpeechModels> prepare(Promise<void> cancel, std::function<void(ModelProgress)> progress,
                                              bool) override
    {
        if (hold) {
            // Reports progress once, so a test can see the start under way before it cancels.
            progress(ModelProgress{1, 10});
            co_await cancel;
            throw SpeechModelPrepCancelled();
        }
        co_return PreparedSpeechModels{whisper_, vad_, liveReady ? live : QString()};
    }
    // As the app's preparer does: a measurement above the limit chooses the
    // live model, which is on disk by the next start (fetched after the meeting).
    void recordLiveSpeed(const QString& whisperModelPath, double ratio) override
    {
        recorded.push_back(ratio);
        measuredModels.push_back(whisperModelPath);
        // Strictly above: with liveLimit at 0.5, a ratio of 0.5 changes nothing and 0.6 switches
        // the live model on. Later slower or faster measurements do not switch it off again.
        if (ratio > liveLimit)
            liveReady = true;
    }
    QString chosenLiveModel() override { return liveReady ? live : QString(); }

    // The faster live model, and whether a preparation hands it out (as after
    // a measurement on an earlier run).
    QString live;
    bool liveReady = false;
    double liveLimit = kLiveRatioLimit;
    QStringList measuredModels;
    std::vector<double> recorded;

private:
    QString vad_;
    QString whisper_;
};

// A scripted host on a private messenger: answers the meeting channel and
// sends PCM events.
class FakeHost {
public:
    // The handler captures this, so the destructor replaces it with an empty one; the messenger
    // must outlive this object.
    explicit FakeHost(Messenger& messenger) : messenger_(messenger)
    {
        messenger_.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host,
                              [this](MethodCall call) { return handle(std::move(call)); });
    }
    ~FakeHost() { messenger_.setHandler(MeetingChannelContract::channelName(), ChannelSide::Host, {}); }

    QStringList calls;
    QStringList hudStatuses;
    Value permissions = MeetingChannelContract::permissionsReply(QStringLiteral("granted"), QStringLiteral("granted"));
    std::optional<Value> captureReply;  // default: every wanted source started
    std::vector<MeetingChannelContract::CaptureSources> captureStarts;  // what each "startCapture" asked for
    int stopDelayMs = 0;
    // Not consulted for "permissions" and "startCapture", which return earlier and have fields of
    // their own; an entry in failures also wins over one here.
    std::map<QString, Value> replies;  // fixed replies by method
    std::map<QString, PlatformException> failures;

    int count(const QString& method) const { return int(calls.count(method)); }

    void sendPcm(AudioSource source, std::vector<float> samples)
    {
        messenger_.send(MeetingChannelContract::pcmChannelName(),
                        MeetingChannelContract::pcmEvent(audioSourceName(source), std::move(samples)));
    }

private:
    // The call is taken by value so that it lives in the coroutine frame and is still valid after
    // the delayed stop resumes.
    QCoro::Task<Value> handle(MethodCall call)
    {
        // Recorded before the failure lookup, so count() includes calls that were refused.
        calls << call.method;
        if (call.method == QLatin1String("showHud"))
            hudStatuses << call.arguments[QStringLiteral("status")].toString();
        auto failure = failures.find(call.method);
        // The entry stays in the map, so the method keeps failing until the test removes it.
        if (failure != failures.end())
            throw failure->second;
        // Replies go out as copies: co_return of a member would move it out of
        // the script, and the next call would get an empty value.
        if (call.method == QLatin1String("permissions")) {
            Value reply = permissions;
            co_return reply;
        }
        if (call.method == QLatin1String("startCapture")) {
            const MeetingChannelContract::CaptureSources wanted =
                MeetingChannelContract::readStartCapture(call.arguments);
            captureStarts.push_back(wanted);
            if (captureReply) {
                Value reply = *captureReply;
                co_return reply;
            }
            QStringList started;
            if (wanted.system)
                started << MeetingChannelContract::system();
            if (wanted.mic)
                started << MeetingChannelContract::mic();
            co_return MeetingChannelContract::captureReply({started, {}});
        }
        if (call.method == QLatin1String("stopCapture") && stopDelayMs > 0) {
            // The timer holds a copy of the promise that shares its state, so resolving the copy
            // wakes this coroutine. The thread's event loop must run for that. Afterwards control
            // falls through, so a scripted "stopCapture" reply still applies.
            Promise<void> later;
            QTimer::singleShot(stopDelayMs, [later]() mutable { later.resolve(); });
            co_await later;
        }
        auto fixed = replies.find(call.method);
        if (fixed != replies.end()) {
            Value reply = fixed->second;
            co_return reply;
        }
        // Reached only without a scripted reply, so a test can override the zero through replies.
        if (call.method == QLatin1String("registerHotkey"))
            co_return Value(int64_t(0));
        co_return Value();
    }

    Messenger& messenger_;
};

}  // namespace orv::test
