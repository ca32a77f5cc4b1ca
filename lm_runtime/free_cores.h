#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::lm {

// The machine's CPU time and this process's, in clock ticks.
struct CpuTicks {
    int64_t busy = 0;   // every core's non-idle time
    int64_t total = 0;  // busy and idle
    int64_t own = 0;    // this process's user and system time
};

// Parses /proc/stat (the lines of the given CPUs, or the machine's first
// line when none are given) and a /proc/<pid>/stat text.
std::optional<CpuTicks> parseCpuTicks(const std::string& procStat, const std::string& selfStat,
                                      const std::vector<int>& cpus = {});

// The CPUs this process may run on (its affinity); empty when unknown.
std::vector<int> allowedCpus();

// Cores the rest of the machine kept busy between two samples.
double othersBusyCores(const CpuTicks& before, const CpuTicks& after, unsigned cores);

// Threads to compute with beside programs that keep `othersBusy` cores busy:
// the cores they leave, one kept for the app and the sound, at least one and
// at most `cap`.
int32_t threadsBeside(unsigned cores, double othersBusy, int32_t cap);

// Follows how busy the rest of the machine is, so that the model computes on
// the cores the live recogniser and the user's programs leave free instead
// of sharing theirs (its threads wait on each other, so one that loses its
// core stalls them all).
class FreeCores {
public:
    // The CPUs the process may run on (allowedCpus); none: all of the machine's.
    FreeCores(std::vector<int> cpus, unsigned machineCores);

    // The others' busy cores since the last sample, when that is at least
    // `interval` old; none otherwise (and on a machine without /proc).
    std::optional<double> sample(std::chrono::steady_clock::time_point now, std::chrono::milliseconds interval);
    // The cores the process may use.
    unsigned cores() const { return cores_; }

private:
    std::vector<int> cpus_;
    unsigned cores_;
    std::optional<CpuTicks> last_;
    std::chrono::steady_clock::time_point lastAt_{};
};

}  // namespace orv::lm
