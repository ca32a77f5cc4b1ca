/*
 * Compares transcript lines by the milliseconds they share with a time range, and only within one
 * source. One function decides whether a range already has text; the other merges a new transcript
 * with the stored lines into drafts.
 */
#include "app/speech/track_lines.h"

#include <algorithm>

namespace orv::track_lines {

namespace {

// Ranges that only touch or lie apart give 0 instead of a negative length.
int64_t overlap(const TrackLine& a, int64_t startMs, int64_t endMs)
{
    return std::max<int64_t>(0, std::min(a.endMs, endMs) - std::max(a.startMs, startMs));
}

}  // namespace

bool heard(const std::vector<TrackLine>& lines, AudioSource source, int64_t startMs, int64_t endMs)
{
    const int64_t length = endMs - startMs;
    // An empty or reversed range counts as heard, so there is nothing to recognise in it.
    if (length <= 0)
        return true;
    // Lines of one source do not overlap each other much; their sum is close enough to the union.
    int64_t covered = 0;
    for (const TrackLine& l : lines)
        if (l.source == source)
            covered += overlap(l, startMs, endMs);
    return covered * 2 >= length;
}

std::vector<SegmentDraft> replaceKeepingUserLines(const std::vector<TrackLine>& stored,
                                                  const std::vector<TrackLine>& recognised)
{
    std::vector<TrackLine> out;
    for (const TrackLine& l : stored)
        if (l.byUser)
            out.push_back(l);
    for (const TrackLine& r : recognised) {
        // At least 1, because a line of zero length would otherwise meet the one-third test with
        // an overlap of 0 and be dropped.
        const int64_t length = std::max<int64_t>(1, r.endMs - r.startMs);
        bool underUserLine = false;
        const TrackLine* speakerFrom = nullptr;
        int64_t best = 0;
        for (const TrackLine& s : stored) {
            if (s.source != r.source)
                continue;
            const int64_t o = overlap(s, r.startMs, r.endMs);
            // A third of the line under an edited one: the edit says it.
            if (s.byUser && o * 3 >= length)
                underUserLine = true;
            // The strict comparison keeps the first stored line on a tie and ignores lines without
            // overlap.
            if (o > best) {
                best = o;
                speakerFrom = &s;
            }
        }
        if (underUserLine)
            continue;
        TrackLine line = r;
        // If the best match has no speaker, the recognised line keeps its own.
        if (speakerFrom && speakerFrom->speaker)
            line.speaker = speakerFrom->speaker;
        out.push_back(std::move(line));
    }
    // Being stable, the sort leaves user lines ahead of recognised ones with the same start and
    // source.
    std::stable_sort(out.begin(), out.end(), [](const TrackLine& a, const TrackLine& b) {
        if (a.startMs != b.startMs)
            return a.startMs < b.startMs;
        return a.source == AudioSource::mic && b.source != AudioSource::mic;
    });
    std::vector<SegmentDraft> drafts;
    drafts.reserve(out.size());
    for (const TrackLine& l : out)
        drafts.push_back({l.source, l.startMs, l.endMs, l.text, l.speaker});
    return drafts;
}

}  // namespace orv::track_lines
