/*
 * Samples are appended to a per-source remainder, and whole events are cut from its front. The
 * mutex covers only that buffer work; delivery follows on the same thread.
 */
#include "host/audio/pcm_stream.h"

namespace orv::host {

PcmStream::PcmStream(Sink sink) : sink_(std::move(sink)) {}

void PcmStream::push(const QString& source, const float* samples, size_t count)
{
    if (count == 0)
        return;
    std::vector<std::vector<float>> payloads;
    {
        std::lock_guard lock(lock_);
        std::vector<float>& entry = pending_[source];
        entry.insert(entry.end(), samples, samples + count);
        if (entry.size() >= kEventSamples) {
            size_t offset = 0;
            // With 700 samples waiting and 3,000 pushed, two events leave and 500 samples stay.
            while (entry.size() - offset >= kEventSamples) {
                payloads.emplace_back(entry.begin() + ptrdiff_t(offset),
                                      entry.begin() + ptrdiff_t(offset + kEventSamples));
                offset += kEventSamples;
            }
            entry.erase(entry.begin(), entry.begin() + ptrdiff_t(offset));
        }
    }
    if (!sink_)
        return;
    // The lock is released by now, so the sink may call back into this object without deadlocking.
    for (auto& payload : payloads)
        sink_(source, std::move(payload));
}

void PcmStream::clear()
{
    std::lock_guard lock(lock_);
    pending_.clear();
}

size_t PcmStream::pending(const QString& source) const
{
    std::lock_guard lock(lock_);
    auto it = pending_.find(source);
    return it == pending_.end() ? 0 : it->second.size();
}

}  // namespace orv::host
