/*
 * Turns timed words and speaker turns from several tracks into labelled transcript lines, with no
 * state kept between calls. Merging gives each word a speaker, groups neighbouring words into
 * runs, drops microphone runs that repeat system audio, sorts the rest by time and only then
 * numbers the speakers. Other functions join speech regions into spans, cut words into lines
 * without speakers, clean line text, and carry speaker keys over to edited lines. Words, turns and
 * regions are in seconds, finished lines in milliseconds.
 */
#include "app/speech/engine/transcript_merge.h"

#include "app/core/text_match.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace orv {

namespace {

QString joinWords(const QStringList& words)
{
    return words.join(QLatin1Char(' ')).trimmed();
}

}  // namespace

namespace refine {

int64_t roundHalfAway(double v)
{
    return int64_t(std::llround(v));
}

std::vector<SpeechRegion> speechSpans(std::vector<SpeechRegion> regions)
{
    // Sorting lets each region be compared with the last span alone. Regions 0–2, 2.4–5 and 6–7
    // give spans 0–5 and 6–7, as 2.4 is within 2 + 0.5 but 6 is past 5.5.
    std::stable_sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<SpeechRegion> spans;
    for (const auto& r : regions) {
        if (!spans.empty() && r.start <= spans.back().end + 0.5)
            spans.back().end = std::max(spans.back().end, r.end);
        else
            spans.push_back(r);
    }
    return spans;
}

std::vector<RefineSegmentDraft> wordsToLines(AudioSource source, const std::vector<TimedWord>& words)
{
    std::vector<RefineSegmentDraft> lines;
    QStringList texts;
    double lineStart = 0;
    double runningEnd = 0;
    auto close = [&] {
        if (texts.isEmpty())
            return;
        lines.push_back({source, roundHalfAway(lineStart * 1000), roundHalfAway(runningEnd * 1000), texts.join(QLatin1Char(' ')), std::nullopt});
        texts.clear();
    };
    for (const TimedWord& w : words) {
        // Checked before the word is added, so the word that would break a limit starts the next
        // line. With a line from 0 to 29, a word ending at 30.2 opens a new one; a gap of exactly
        // 1.5 s does not.
        if (!texts.isEmpty() && (w.start - runningEnd > 1.5 || w.end - lineStart > 30))
            close();
        if (texts.isEmpty())
            lineStart = w.start;
        texts << w.word;
        runningEnd = std::max(runningEnd, w.end);
    }
    close();
    return lines;
}

int speakerOf(const TimedWord& word, const std::vector<SpeakerTurn>& turns)
{
    if (turns.empty())
        return -1;
    int best = -1;
    double bestOverlap = 0;
    for (const auto& t : turns) {
        const double overlap = std::min(word.end, t.end) - std::max(word.start, t.start);
        // The strict comparison lets the earlier turn win a tie. A word at 4.8–5.4 overlaps turn
        // 0–5 by 0.2 and turn 5–9 by 0.4, so it gets the second turn's speaker.
        if (overlap > 0 && overlap > bestOverlap) {
            bestOverlap = overlap;
            best = t.speaker;
        }
    }
    if (best >= 0)
        return best;
    double bestDistance = INFINITY;
    for (const auto& t : turns) {
        const double d = std::min(std::abs(word.start - t.end), std::abs(t.start - word.end));
        if (d < bestDistance) {
            bestDistance = d;
            best = t.speaker;
        }
    }
    return best;
}

std::pair<std::vector<RefineSegmentDraft>, SpeakerNames> mergeTracks(const std::vector<RefinedTrack>& tracks)
{
    struct Run {
        AudioSource source;
        int speaker;
        double start, end;
        QStringList words;
    };
    std::vector<Run> runs;
    for (const auto& track : tracks) {
        const size_t first = runs.size();
        for (const TimedWord& w : track.words) {
            const int speaker = speakerOf(w, track.turns);
            // The first test keeps a run inside its own track, even if the track before ended with
            // the same speaker number.
            if (runs.size() == first || runs.back().speaker != speaker || w.start > runs.back().end + 1.5
                || w.end > runs.back().start + 30)
                runs.push_back({track.source, speaker, w.start, w.end, {}});
            runs.back().words << w.word;
            runs.back().end = std::max(runs.back().end, w.end);
        }
    }
    // Microphone runs that repeat a system run are its echo.
    std::vector<Run> kept;
    for (const Run& r : runs) {
        bool echo = false;
        if (r.source == AudioSource::mic) {
            const QString micText = r.words.join(QLatin1Char(' '));
            for (const Run& s : runs) {
                if (s.source != AudioSource::system)
                    continue;
                const QString sysText = s.words.join(QLatin1Char(' '));
                // The length limit keeps a microphone run that holds much more than the echo: 40
                // folded characters against 20 exceed 1.5 × 20 = 30, so that run stays.
                if (r.start <= s.end + 0.5 && s.start <= r.end + 0.5 && wordOverlapRatio(micText, sysText) >= 0.6
                    && foldForMatch(micText).size() <= 1.5 * foldForMatch(sysText).size()) {
                    echo = true;
                    break;
                }
            }
        }
        if (!echo)
            kept.push_back(r);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Run& a, const Run& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.source == AudioSource::mic && b.source != AudioSource::mic;
    });
    std::map<std::pair<int, int>, QString> keys;
    std::vector<RefineSegmentDraft> lines;
    for (const Run& r : kept) {
        const QString text = joinWords(r.words);
        if (text.isEmpty())
            continue;
        // The same speaker number in two sources stands for two people, so the source is part of
        // the key. If microphone 0 speaks first and system 0 next, they become S1 and S2.
        const auto pair = std::make_pair(audioSourceIndex(r.source), r.speaker);
        auto it = keys.find(pair);
        if (it == keys.end())
            it = keys.emplace(pair, QStringLiteral("S") + QString::number(keys.size() + 1)).first;
        lines.push_back({r.source, roundHalfAway(r.start * 1000), roundHalfAway(r.end * 1000), text, it->second});
    }
    QStringList micKeys;
    int systemKeys = 0;
    for (const auto& [pair, key] : keys) {
        if (pair.first == 0)
            micKeys << key;
        else
            ++systemKeys;
    }
    SpeakerNames names;
    // The microphone speaker is named 나 (me) only when it is the sole one there and the other side
    // was heard too.
    if (micKeys.size() == 1 && systemKeys >= 1)
        names[micKeys.first()] = QStringLiteral("나");
    return {lines, names};
}

std::vector<RefineSegmentDraft> normalizeLines(const TranscriptNormalizerOptions& options, std::vector<RefineSegmentDraft> lines)
{
    if (!options.koreanPostprocess)
        return lines;
    std::vector<RefineSegmentDraft> out;
    for (auto& l : lines) {
        l.text = normalizeTranscript(options, l.text);
        if (!l.text.trimmed().isEmpty())
            out.push_back(std::move(l));
    }
    return out;
}

// Returns one entry for each current line, in the same order.
std::vector<std::optional<QString>> speakersForLines(const std::vector<RefineSegmentDraft>& current,
                                                     const std::vector<RefineSegmentDraft>& refined)
{
    std::vector<std::optional<QString>> keys;
    keys.reserve(current.size());
    for (const auto& line : current) {
        const RefineSegmentDraft* best = nullptr;
        int64_t bestOverlap = 0;
        int64_t bestDistance = std::numeric_limits<int64_t>::max();
        for (const auto& r : refined) {
            if (r.source != line.source || !r.speakerKey)
                continue;
            const int64_t overlap = std::min(line.endMs, r.endMs) - std::max(line.startMs, r.startMs);
            if (overlap > 0) {
                if (overlap > bestOverlap) {
                    bestOverlap = overlap;
                    best = &r;
                }
                continue;
            }
            // A negative overlap is the gap: 5000–6000 against 1000–4200 gives 4200 − 5000 = −800,
            // so 800 ms. Gaps count only until some overlap is found.
            const int64_t distance = -overlap;
            if (bestOverlap == 0 && distance < bestDistance) {
                bestDistance = distance;
                best = &r;
            }
        }
        keys.push_back(best ? best->speakerKey : std::nullopt);
    }
    return keys;
}

}  // namespace refine

}  // namespace orv
