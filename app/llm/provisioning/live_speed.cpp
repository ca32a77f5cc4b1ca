/*
 * Measures how long recognition takes relative to its audio and keeps one figure per model and
 * core count in a JSON file. LiveSpeedMeter gathers chunks until a sample is full, and gives no
 * ratio when other processes kept too many cores busy meanwhile, judged from two /proc readings.
 * recordLiveSpeed() folds a ratio into the kept figure and writes it back; liveModelChosen()
 * decides from such a figure while it is recent enough. Call restart() before the first add(), or
 * the first sample has no starting CPU reading.
 */
#include "app/llm/provisioning/live_speed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace orv {

namespace {

const QString kFigures = QStringLiteral("figures");

// Absent fields fall to values the checks reject: no ratio becomes -1, no cores 0. An absent
// takenAt becomes 0 and is accepted, but folding and choosing both treat such a figure as out of
// date.
std::optional<LiveSpeed> figureOf(const QJsonObject& o)
{
    LiveSpeed s;
    s.model = o.value(QStringLiteral("model")).toString();
    s.cores = o.value(QStringLiteral("cores")).toInt();
    s.ratio = o.value(QStringLiteral("ratio")).toDouble(-1);
    s.takenAtMs = int64_t(o.value(QStringLiteral("takenAt")).toDouble(0));
    s.samples = std::max(1, o.value(QStringLiteral("samples")).toInt(1));
    if (s.model.isEmpty() || s.cores <= 0 || !std::isfinite(s.ratio) || s.ratio < 0)
        return std::nullopt;
    return s;
}

QJsonObject jsonOf(const LiveSpeed& s)
{
    return QJsonObject{{QStringLiteral("model"), s.model},
                       {QStringLiteral("cores"), s.cores},
                       {QStringLiteral("ratio"), s.ratio},
                       {QStringLiteral("takenAt"), double(s.takenAtMs)},
                       {QStringLiteral("samples"), s.samples}};
}

// Every readable figure of the file; an earlier version kept one object.
std::vector<LiveSpeed> readAll(const QString& path)
{
    std::vector<LiveSpeed> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1 << 16));
    if (!doc.isObject())
        return out;
    const QJsonObject root = doc.object();
    if (!root.contains(kFigures)) {
        if (auto one = figureOf(root))
            out.push_back(*one);
        return out;
    }
    for (const QJsonValue& v : root.value(kFigures).toArray())
        if (auto s = figureOf(v.toObject()))
            out.push_back(*s);
    return out;
}

bool sameKey(const LiveSpeed& a, const QString& model, int cores) { return a.model == model && a.cores == cores; }

}  // namespace

std::optional<LiveSpeed> readLiveSpeed(const QString& path, const QString& model, int cores)
{
    for (const LiveSpeed& s : readAll(path))
        if (sameKey(s, model, cores))
            return s;
    return std::nullopt;
}

// Rewrites the whole list with this figure in place of the one of the same model and cores, which
// also turns a single-object file into the list form. QSaveFile replaces the old file only on
// commit(), so a failed write leaves it intact.
bool writeLiveSpeed(const QString& path, const LiveSpeed& speed)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    std::vector<LiveSpeed> all = readAll(path);
    std::erase_if(all, [&](const LiveSpeed& s) { return sameKey(s, speed.model, speed.cores); });
    all.push_back(speed);
    QJsonArray figures;
    for (const LiveSpeed& s : all)
        figures.append(jsonOf(s));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{kFigures, figures}}).toJson(QJsonDocument::Compact));
    return file.commit();
}

LiveSpeed foldLiveSpeed(const std::optional<LiveSpeed>& kept, const QString& model, int cores, double ratio,
                        int64_t nowMs)
{
    LiveSpeed s{model, cores, ratio, nowMs, 1};
    // The newest ratio weighs half: 1.2 kept and 0.8 measured give 1.0, and a further 0.6 gives
    // 0.8. samples only counts and does not weight. A kept figure that is too old is dropped and
    // the count starts again at 1.
    if (kept && sameKey(*kept, model, cores) && kept->takenAtMs > 0 && nowMs - kept->takenAtMs <= kLiveSpeedMaxAgeMs) {
        s.ratio = (kept->ratio + ratio) / 2;
        s.samples = kept->samples + 1;
    }
    return s;
}

std::optional<LiveSpeed> recordLiveSpeed(const QString& path, const QString& model, int cores, double ratio,
                                         int64_t nowMs)
{
    const LiveSpeed next = foldLiveSpeed(readLiveSpeed(path, model, cores), model, cores, ratio, nowMs);
    if (!writeLiveSpeed(path, next))
        return std::nullopt;
    return next;
}

bool liveModelChosen(const std::optional<LiveSpeed>& catalogFigure, int64_t nowMs)
{
    return catalogFigure && catalogFigure->takenAtMs > 0 && nowMs - catalogFigure->takenAtMs <= kLiveSpeedMaxAgeMs
           && liveModelNeeded(catalogFigure->ratio);
}

namespace {

// utime + stime (+ cutime + cstime when `children`) of a /proc/<pid>/stat text.
int64_t ticksOf(const QByteArray& stat, bool children)
{
    // The command name stands in parentheses and may hold spaces.
    const qsizetype close = stat.lastIndexOf(')');
    // The last parenthesis is sought because the name may itself contain one; close + 2 then skips
    // it and the space, leaving state as field 0.
    if (close < 0)
        return 0;
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // After the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14).
    if (f.size() < 15)
        return 0;
    int64_t t = f[11].toLongLong() + f[12].toLongLong();
    if (children)
        t += f[13].toLongLong() + f[14].toLongLong();
    return t;
}

// Yields empty bytes when the file cannot be opened, as when a process ends between the listing
// and the read; the callers treat that as nothing to count.
QByteArray readSmall(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

}  // namespace

std::optional<CpuSample> readCpuSample()
{
    const QByteArray stat = readSmall(QStringLiteral("/proc/stat"));
    if (!stat.startsWith("cpu "))
        return std::nullopt;
    // simplified() folds the double space after "cpu", so f[0] is the label and user is f[1].
    // Fields up to softirq, f[7], are required; steal, f[8], is optional.
    const QList<QByteArray> f = stat.left(stat.indexOf('\n')).simplified().split(' ');
    if (f.size() < 8)
        return std::nullopt;
    // user nice system idle iowait irq softirq steal
    CpuSample s;
    // Waiting for I/O counts as idle. Guest time is left out of the sum below because the kernel
    // already includes it in user and nice.
    const int64_t idle = f[4].toLongLong() + f[5].toLongLong();
    s.busy = f[1].toLongLong() + f[2].toLongLong() + f[3].toLongLong() + f[6].toLongLong() + f[7].toLongLong()
             + (f.size() > 8 ? f[8].toLongLong() : 0);
    s.total = s.busy + idle;
    s.cores = std::max(1, int(std::thread::hardware_concurrency()));
    // Includes children that have ended and been waited for, whose time would otherwise vanish
    // from own and look like other processes' work.
    s.own = ticksOf(readSmall(QStringLiteral("/proc/self/stat")), true);
    // The worker processes (whisper, the language model) are children.
    const QByteArray self = QByteArray::number(qint64(getpid()));
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        const QByteArray text = readSmall(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> g = text.mid(close + 2).split(' ');
        if (g.size() > 1 && g[1] == self)
            s.own += ticksOf(text, false);
    }
    return s;
}

// With 8 cores, 800 ticks in total, 600 busy and 400 of them own, the others took 200 / 800 * 8 =
// 2 cores. The counters are not read at one instant, so a slightly negative result is raised to 0.
double othersBusyCores(const CpuSample& from, const CpuSample& to)
{
    const int64_t total = to.total - from.total;
    if (total <= 0)
        return 0;
    const int64_t others = (to.busy - from.busy) - (to.own - from.own);
    return std::max(0.0, double(others) / double(total) * to.cores);
}

int processCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this thread may run on, so a process pinned to 4 of 16 gets figures kept
    // under 4.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

LiveSpeedMeter::LiveSpeedMeter(int64_t sampleMs, CpuFn cpu, int cores)
    : sampleMs_(sampleMs), cpu_(std::move(cpu)), cores_(cores > 0 ? cores : processCores())
{
}

void LiveSpeedMeter::restart()
{
    audioMs_ = 0;
    elapsedMs_ = 0;
    from_ = cpu_ ? cpu_() : std::nullopt;
}

// Ratios come from sums, not from a mean of chunk ratios: with a 30000 ms sample, three chunks of
// 10000 ms taking 12000 ms each give 36000 / 30000 = 1.2 at the third. A chunk without audio is
// ignored together with its elapsed time.
LiveSpeedMeter::Outcome LiveSpeedMeter::add(int64_t audioMs, int64_t elapsedMs)
{
    Outcome out;
    if (audioMs <= 0)
        return out;
    audioMs_ += audioMs;
    elapsedMs_ += std::max<int64_t>(0, elapsedMs);
    if (audioMs_ < sampleMs_)
        return out;
    const std::optional<CpuSample> to = cpu_ ? cpu_() : std::nullopt;
    if (from_ && to)
        out.othersBusy = othersBusyCores(*from_, *to);
    const double ratio = double(elapsedMs_) / double(audioMs_);
    // A dropped sample carries no ratio, since the slowness may be due to the other processes.
    // Without both CPU readings othersBusy keeps its default.
    if (out.othersBusy > kLiveSpeedBusyShare * cores_)
        out.dropped = true;
    else
        out.ratio = ratio;
    audioMs_ = 0;
    elapsedMs_ = 0;
    // The closing reading opens the next sample, so consecutive samples leave no gap in the CPU
    // accounting.
    from_ = to;
    return out;
}

}  // namespace orv
