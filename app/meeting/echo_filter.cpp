/*
 * Matches microphone and system segments that overlap in time and share enough words, whichever of
 * the two arrives first. A segment goes through check; a kept one waits in pending_ until record
 * gives it a row id or forget drops it. A system segment can also doom a waiting microphone line,
 * and record then hands that line back instead of adding it to history_.
 */
#include "app/meeting/echo_filter.h"

#include "app/core/text_match.h"

#include <QRegularExpression>
#include <algorithm>

namespace orv {

namespace {

int wordCount(const QString& text)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    const QString t = text.trimmed();
    return t.isEmpty() ? 0 : int(t.split(ws).size());
}

template <typename V, typename T> bool eraseFirst(V& v, const T& item)
{
    auto it = std::find(v.begin(), v.end(), item);
    if (it == v.end())
        return false;
    v.erase(it);
    return true;
}

}  // namespace

bool EchoFilter::isEcho(const LiveSegment& m, const LiveSegment& s)
{
    if (foldForMatch(m.text).size() < kMinMicLetters)
        return false;
    // Each comparison allows 1500 ms of slack: a microphone line starting at 10000 still meets a
    // system line that ended at 8500.
    if (!(m.startMs <= s.endMs + kSlackMs && s.startMs <= m.endMs + kSlackMs))
        return false;
    return wordOverlapRatio(m.text, s.text) >= kThreshold;
}

EchoFilter::Decision EchoFilter::check(const LiveSegment& segment)
{
    Decision d;
    if (segment.source == AudioSource::mic) {
        for (const Entry& e : history_)
            if (e.segment.source == AudioSource::system && isEcho(segment, e.segment))
                return Decision{false, {}};
        for (const LiveSegment& p : pending_)
            if (p.source == AudioSource::system && isEcho(segment, p))
                return Decision{false, {}};
        pending_.push_back(segment);
        return d;
    }
    // These entries stay in history_ until removeFromHistory is called for them.
    for (const Entry& e : history_)
        if (e.segment.source == AudioSource::mic && isEcho(e.segment, segment))
            d.retract.push_back(e);
    for (const LiveSegment& p : pending_)
        if (p.source == AudioSource::mic && isEcho(p, segment))
            doomed_.push_back(p);
    pending_.push_back(segment);
    return d;
}

std::optional<EchoFilter::Entry> EchoFilter::record(const LiveSegment& segment, int64_t rowId)
{
    eraseFirst(pending_, segment);
    Entry entry{segment, rowId};
    if (eraseFirst(doomed_, segment))
        return entry;
    history_.push_back(entry);
    std::stable_sort(history_.begin(), history_.end(),
                     [](const Entry& a, const Entry& b) { return a.segment.startMs < b.segment.startMs; });
    words_ += wordCount(segment.text);
    // The earliest-starting entries go first: 195 words plus 10 gives 205, and dropping a first
    // entry of 8 leaves 197. One entry stays even when it alone exceeds the limit.
    while (history_.size() > 1 && words_ > kHistoryWords) {
        words_ -= wordCount(history_.front().segment.text);
        history_.erase(history_.begin());
    }
    return std::nullopt;
}

void EchoFilter::removeFromHistory(const Entry& entry)
{
    // Trimming may already have removed the entry and its words, so the count shrinks only when it
    // is found.
    if (eraseFirst(history_, entry))
        words_ -= wordCount(entry.segment.text);
}

void EchoFilter::forget(const LiveSegment& segment)
{
    eraseFirst(pending_, segment);
    eraseFirst(doomed_, segment);
}

void EchoFilter::reset()
{
    history_.clear();
    pending_.clear();
    doomed_.clear();
    words_ = 0;
}

}  // namespace orv
