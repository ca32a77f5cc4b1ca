#pragma once

#include "app/core/message_value.h"

#include <QString>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace orv {

// Whisper's encoder works on positions of 20 ms and pads every call to its
// full 30 s window (1500 positions), so a short utterance costs as much as a
// long one. Fitted, the context covers the utterance plus one second of the
// padding the model was trained to see after speech, rounded up to 64
// positions; 30 s and longer keep the full window.
inline constexpr int kWhisperFullContext = 1500;
inline constexpr int whisperAudioContext(size_t samples)
{
    constexpr size_t kSamplesPerPosition = 320;  // 16 kHz, 10 ms mel hop, stride 2
    constexpr size_t kMargin = 50;               // one second
    constexpr size_t kStep = 64;
    const size_t positions = (samples + kSamplesPerPosition - 1) / kSamplesPerPosition + kMargin;
    const size_t rounded = (positions + kStep - 1) / kStep * kStep;
    return int(std::min(rounded, size_t(kWhisperFullContext)));
}

// Cores this process may run on: its affinity (as taskset or a container
// limits it), else the machine's count.
inline int availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// Threads of other programs running or ready to run now: every process's
// threads in state R, but those of `self` and its children (the language
// model's worker steps back for the recogniser by itself). -1 when the
// process tree (`procRoot`, "/proc") cannot be read.
inline int otherRunnableThreads(const char* procRoot = "/proc", long self = long(getpid()))
{
    DIR* proc = opendir(procRoot);
    if (!proc)
        return -1;
    int running = 0;
    char path[4096];
    char text[512];
    auto readStat = [&](const char* file) -> const char* {
        std::FILE* f = std::fopen(file, "r");
        if (!f)
            return nullptr;
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
        const char* close = std::strrchr(text, ')');
        return close && close[1] == ' ' ? close + 2 : nullptr;  // "state ppid ..."
    };
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        std::snprintf(path, sizeof path, "%s/%ld/stat", procRoot, pid);
        const char* fields = readStat(path);
        if (!fields || std::strtol(fields + 2, nullptr, 10) == self)
            continue;
        std::snprintf(path, sizeof path, "%s/%ld/task", procRoot, pid);
        DIR* tasks = opendir(path);
        if (!tasks)
            continue;
        while (dirent* t = readdir(tasks)) {
            if (t->d_name[0] < '0' || t->d_name[0] > '9')
                continue;
            std::snprintf(path, sizeof path, "%s/%ld/task/%s/stat", procRoot, pid, t->d_name);
            if (const char* state = readStat(path); state && *state == 'R')
                ++running;
        }
        closedir(tasks);
    }
    closedir(proc);
    return running;
}

// How many of this process's cores other programs keep busy: the machine's
// one-minute load average, in the share of the machine this process may use;
// no more than the threads of other programs that run now, since the
// average also counts the app's own workers (a wrap-up that just paused for
// the new meeting) and lags a minute behind.
inline double busyCores()
{
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    const int machine = std::max(1, int(std::thread::hardware_concurrency()));
    const double share = double(std::min(availableCores(), machine)) / machine;
    double busy = std::max(0.0, load);
    // The scan of every thread only matters when the average takes a core.
    if (busy * share >= 0.5)
        if (const int now = otherRunnableThreads(); now >= 0)
            busy = std::min(busy, double(now));
    return busy * share;
}

// Threads of one live recognition on `cores` (those this process may use) of
// which `busy` are taken by other programs: the cores less a reserve (about a
// quarter, at least one) for the capture, the app's thread and the language
// model's live brief, at most 8 (whisper's encoder gains little beyond on the
// CPU); fewer on a busy machine, down to 2, because whisper's threads wait
// for each other at every step and a descheduled one stalls them all (on a
// machine at load 45, 2 threads recognised 2 s in 0.44 of the time 8 took).
inline constexpr int kWhisperMaxThreads = 8;
inline constexpr int whisperThreadsFor(int cores, double busy = 0)
{
    const int reserve = std::max(1, (cores + 2) / 4);
    const int full = std::clamp(cores - reserve, 1, kWhisperMaxThreads);
    const int taken = busy > 0 ? int(busy + 0.5) : 0;
    return std::clamp(cores - taken, std::min(2, full), full);
}

// The thread count for a recognition started now on this machine.
inline int whisperThreadsNow() { return whisperThreadsFor(availableCores(), busyCores()); }

// The precise pass after a meeting runs beside the notes and whatever the
// user does next: half the threads a live recognition would take, at least 2.
inline constexpr int precisePassThreads(int liveThreads) { return std::max(2, (liveThreads + 1) / 2); }

// What the whisper worker loads. An empty whisper model path means voice
// activity only (no recognition context).
struct WhisperConfig {
    QString whisperModelPath;
    QString vadModelPath;
    QString language = QStringLiteral("ko");
    bool useGpu = true;
    bool flashAttention = true;
    int threads = 4;
    // Encoder context fitted to each utterance (whisperAudioContext); off, every call pays for 30 s.
    bool fitAudioContext = true;
    // whisper's re-decoding at rising temperatures when a decode looks poor;
    // live recognition turns it off so one utterance costs one pass.
    bool temperatureFallback = true;
    bool operator==(const WhisperConfig&) const = default;

    Value toValue() const
    {
        return Value(ValueMap{
            {QStringLiteral("whisperModelPath"), Value(whisperModelPath)},
            {QStringLiteral("vadModelPath"), Value(vadModelPath)},
            {QStringLiteral("language"), Value(language)},
            {QStringLiteral("useGpu"), Value(useGpu)},
            {QStringLiteral("flashAttention"), Value(flashAttention)},
            {QStringLiteral("threads"), Value(int64_t(threads))},
            {QStringLiteral("fitAudioContext"), Value(fitAudioContext)},
            {QStringLiteral("temperatureFallback"), Value(temperatureFallback)},
        });
    }

    static WhisperConfig fromValue(const Value& v)
    {
        WhisperConfig c;
        c.whisperModelPath = v["whisperModelPath"].toString();
        c.vadModelPath = v["vadModelPath"].toString();
        c.language = v["language"].toString();
        c.useGpu = v["useGpu"].toBool();
        c.flashAttention = v["flashAttention"].toBool();
        c.threads = int(v["threads"].toInt());
        c.fitAudioContext = v["fitAudioContext"].toBool();
        const Value fallback = v["temperatureFallback"];
        c.temperatureFallback = fallback.isNull() || fallback.toBool();
        return c;
    }
};

// Live recognition as the app loads it on this machine: threads after the
// free cores it may use, one greedy pass per utterance, the encoder fitted to it.
inline WhisperConfig liveWhisperConfig(QString whisperModelPath, QString vadModelPath, QString language)
{
    WhisperConfig c;
    c.whisperModelPath = std::move(whisperModelPath);
    c.vadModelPath = std::move(vadModelPath);
    c.language = std::move(language);
    c.useGpu = true;
    c.flashAttention = true;
    c.threads = whisperThreadsNow();
    c.fitAudioContext = true;
    c.temperatureFallback = false;
    return c;
}

}  // namespace orv
