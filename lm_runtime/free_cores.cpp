/*
 * Estimates how many cores other programs use, from the growth of the kernel's tick counters
 * between two moments. FreeCores::sample() reads both /proc texts, parseCpuTicks() turns them into
 * totals, and othersBusyCores() compares these with the previous sample. threadsBeside() turns
 * such a figure into a thread count.
 */
#include "lm_runtime/free_cores.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include <sched.h>

namespace orv::lm {

namespace {

// A file that cannot be opened gives an empty text, which parseCpuTicks() then rejects.
std::string readSmall(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::optional<CpuTicks> parseCpuTicks(const std::string& procStat, const std::string& selfStat,
                                      const std::vector<int>& cpus) {
    CpuTicks t;
    size_t found = 0;
    std::istringstream lines(procStat);
    for (std::string text; std::getline(lines, text);) {
        if (text.rfind("cpu", 0) != 0)
            break;  // the CPU lines come first
        std::istringstream line(text);
        std::string label;
        line >> label;
        // Without a CPU list just the summary line "cpu" counts; with one, that line is passed
        // over and "cpu3" is looked up as 3.
        if (cpus.empty() ? label != "cpu"
                         : label == "cpu" ||
                               std::find(cpus.begin(), cpus.end(), std::atoi(label.c_str() + 3)) == cpus.end())
            continue;
        std::vector<int64_t> f;
        for (int64_t v = 0; line >> v;)
            f.push_back(v);
        if (f.size() < 7)
            return std::nullopt;
        // user nice system idle iowait irq softirq [steal]
        const int64_t busy = f[0] + f[1] + f[2] + f[5] + f[6] + (f.size() > 7 ? f[7] : 0);
        // "cpu 100 0 50 800 20 0 5 0" adds 155 busy and 975 total ticks; waiting for I/O counts as
        // idle.
        t.busy += busy;
        t.total += busy + f[3] + f[4];
        ++found;
    }
    // A listed CPU without a line, such as one taken offline, would make the sums cover fewer
    // cores than assumed.
    if (found == 0 || (!cpus.empty() && found != cpus.size()))
        return std::nullopt;
    // The command name may hold blanks: the fields start after its ')'.
    const size_t close = selfStat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(selfStat.substr(close + 1));
    std::string field;
    // state is field 3; utime and stime are fields 14 and 15.
    int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        else if (i == 15)
            stime = std::atoll(field.c_str());
    }
    t.own = utime + stime;
    return t;
}

double othersBusyCores(const CpuTicks& before, const CpuTicks& after, unsigned cores) {
    const int64_t total = after.total - before.total;
    if (total <= 0 || cores == 0)
        return 0.0;
    // On 4 cores, 400 total ticks with 300 busy and 100 of our own leave 200, which is 2.0 cores.
    const int64_t others = (after.busy - before.busy) - (after.own - before.own);
    return std::max(0.0, double(others) / double(total) * double(cores));
}

int32_t threadsBeside(unsigned cores, double othersBusy, int32_t cap) {
    // A core counts as taken from half its time on.
    const int64_t taken = int64_t(std::floor(std::max(0.0, othersBusy) + 0.5));
    // With 8 cores, 2.5 busy ones count as 3 and leave 4 threads; 2.4 count as 2 and leave 5.
    // Signed arithmetic lets an overloaded machine go below zero and be clamped to 1.
    const int64_t left = int64_t(cores) - taken - 1;
    return int32_t(std::clamp<int64_t>(left, 1, std::max<int32_t>(cap, 1)));
}

std::vector<int> allowedCpus() {
    std::vector<int> out;
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set))
                out.push_back(i);
#endif
    return out;
}

// A machine count of 0 is taken as 1, so cores_ is at least 1.
FreeCores::FreeCores(std::vector<int> cpus, unsigned machineCores) : cpus_(std::move(cpus)) {
    machineCores = std::max(1u, machineCores);
    // All of the machine's: its first line says the same in one.
    if (cpus_.size() >= machineCores)
        cpus_.clear();
    cores_ = cpus_.empty() ? machineCores : unsigned(cpus_.size());
}

// The first successful call just sets the baseline. Calls that come too early or cannot parse
// leave it alone, so the next result covers the longer span.
std::optional<double> FreeCores::sample(std::chrono::steady_clock::time_point now, std::chrono::milliseconds interval) {
    if (last_ && now - lastAt_ < interval)
        return std::nullopt;
    const std::optional<CpuTicks> ticks = parseCpuTicks(readSmall("/proc/stat"), readSmall("/proc/self/stat"), cpus_);
    if (!ticks)
        return std::nullopt;
    std::optional<double> out;
    if (last_)
        out = othersBusyCores(*last_, *ticks, cores_);
    last_ = ticks;
    lastAt_ = now;
    return out;
}

}  // namespace orv::lm
