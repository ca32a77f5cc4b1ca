#pragma once

#include "app/speech/live_segment.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orv {

// Drops microphone lines that repeat what system audio played, and names
// stored microphone lines that a later system line repeats.
class EchoFilter {
public:
    static constexpr int kHistoryWords = 200;
    static constexpr int64_t kSlackMs = 1500;
    static constexpr double kThreshold = 0.5;
    static constexpr int kMinMicLetters = 6;

    struct Entry {
        LiveSegment segment;
        int64_t rowId = 0;
        bool operator==(const Entry&) const = default;
    };
    struct Decision {
        bool keep = true;
        std::vector<Entry> retract;
    };

    Decision check(const LiveSegment& segment);
    std::optional<Entry> record(const LiveSegment& segment, int64_t rowId);
    void forget(const LiveSegment& segment);
    void removeFromHistory(const Entry& entry);
    void reset();

    static bool isEcho(const LiveSegment& mic, const LiveSegment& system);
    const std::vector<Entry>& history() const { return history_; }

private:
    std::vector<Entry> history_;
    std::vector<LiveSegment> pending_;
    std::vector<LiveSegment> doomed_;
    int words_ = 0;
};

}  // namespace orv
