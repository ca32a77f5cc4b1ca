/*
 * Turns transcript segments into what the note page shows: rich text, speaker names, lane order,
 * talk times, turns, time positions and layout sizes. The functions keep no state of their own;
 * only the colour helpers read something shared, the current theme. Grouping rests on the lane
 * key, a speaker key or "src:" plus the source, which laneKeyOf makes and the label and colour
 * functions take apart again. Talk times pass through one shared helper that differs only in how
 * it picks the key.
 */
#include "app/screens/note/models/note_text.h"

#include <functional>

#include "app/core/audio_source.h"
#include "app/core/text_lists.h"
#include "app/core/time_text.h"
#include "app/database/speaker_labels.h"
#include "app/notes/action_items.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/display_format.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <map>

namespace orv {

// With segments 0–1000 and 2000–3000, 1500 falls in the gap and gives 0, while 3000 gives 1
// because ends are exclusive. Where segments overlap, the first in the list wins.
std::optional<int> segmentIndexAt(const std::vector<TranscriptSegmentRow>& segments, qint64 ms)
{
    if (segments.empty())
        return std::nullopt;
    std::optional<int> lastBefore;
    for (int i = 0; i < int(segments.size()); ++i) {
        const auto& s = segments[size_t(i)];
        if (s.startMs() <= ms && ms < s.endMs())
            return i;
        if (s.startMs() <= ms)
            lastBefore = i;
    }
    return lastBefore.value_or(0);
}

QString styledLineHtml(const QString& text, const QStringList& highlightContents, const QString& query,
                       const QColor& matchBackground, const QColor& highlightBackground)
{
    if (text.isEmpty())
        return {};
    // One flag per character and per kind lets highlights and matches overlap freely before the
    // text is cut into runs.
    std::vector<char> highlighted(size_t(text.size()), 0), matched(size_t(text.size()), 0);
    for (const QString& content : highlightContents) {
        // A highlight that is empty, equals the line or is no longer found in it marks the whole
        // line. Otherwise its first occurrence is marked: "world" in "hello world" covers 6 to 11.
        const int at = content.isEmpty() || content == text ? -1 : int(text.indexOf(content));
        const int from = at < 0 ? 0 : at;
        const int to = at < 0 ? int(text.size()) : at + int(content.size());
        for (int i = from; i < to; ++i)
            highlighted[size_t(i)] = 1;
    }
    for (const auto& [first, end] : findMatches(text, query))
        for (int i = first; i < end; ++i)
            matched[size_t(i)] = 1;
    QString html;
    int i = 0;
    while (i < text.size()) {
        int j = i;
        // A run ends where either flag changes, so each run has one background. Where both flags
        // are set, the match colour wins below.
        while (j < text.size() && highlighted[size_t(j)] == highlighted[size_t(i)] && matched[size_t(j)] == matched[size_t(i)])
            ++j;
        // Escaping comes first; the other way round, the inserted break tags would be escaped and
        // shown as text.
        QString run = text.mid(i, j - i).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
        if (matched[size_t(i)])
            html += QStringLiteral("<span style=\"background-color:%1\">%2</span>").arg(matchBackground.name(), run);
        else if (highlighted[size_t(i)])
            html += QStringLiteral("<span style=\"background-color:%1\">%2</span>").arg(highlightBackground.name(), run);
        else
            html += run;
        i = j;
    }
    // Rich text collapses runs of spaces; the selection's positions must stay
    // those of the stored text.
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + html + QStringLiteral("</span>");
}

QString segmentSpeakerLabel(const TranscriptSegmentRow& segment, const SpeakerNameMap& names)
{
    return speakerLabel(segment.meetingId(), segment.source(), segment.speaker(), names);
}

QString transcriptLine(const TranscriptSegmentRow& segment, const SpeakerNameMap& names, bool time, bool speaker)
{
    // Joining the parts with a space means a switched-off part leaves no stray separator.
    QStringList parts;
    if (time)
        parts << QStringLiteral("[") + formatDuration(segment.startMs()) + QStringLiteral("]");
    if (speaker)
        parts << segmentSpeakerLabel(segment, names) + QStringLiteral(":");
    parts << segment.content();
    return parts.join(QLatin1Char(' '));
}

QString laneKeyOf(const TranscriptSegmentRow& segment)
{
    // An empty speaker counts as none, so such lines group under their source.
    if (segment.speaker() && !segment.speaker()->isEmpty())
        return *segment.speaker();
    return QStringLiteral("src:") + segment.source();
}

QStringList orderedLanes(const std::vector<TranscriptSegmentRow>& segments)
{
    QStringList order;
    QHash<QString, qint64> totals;
    for (const auto& s : segments) {
        const QString key = laneKeyOf(s);
        // The test must come before the addition below, which itself inserts the key.
        if (!totals.contains(key))
            order << key;
        totals[key] += s.endMs() - s.startMs();
    }
    // The stable sort is what keeps equal lanes in order of first appearance. Lanes with no spoken
    // time stay in the list.
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString& a, const QString& b) { return totals.value(a) > totals.value(b); });
    return order;
}

QString laneLabel(const QString& laneKey, const SpeakerNameMap& names)
{
    // Every source other than "mic" is labelled as system audio.
    if (laneKey.startsWith(QLatin1String("src:")))
        return laneKey.mid(4) == QLatin1String("mic") ? QStringLiteral("마이크") : QStringLiteral("시스템");
    const QString name = names.value(laneKey);
    // A stored name that merely repeats the key's default label doesn't count as a custom name, so
    // the raw key is shown.
    if (!name.isEmpty() && name != speakerKeyLabel(laneKey))
        return name;
    return laneKey;
}

QColor noteSourceColor(const QString& sourceName, const QColor& primary)
{
    // The theme is read at each call, so a colour kept by the caller does not follow a later
    // switch between dark and light.
    return sourceColor(sourceName, Themes::instance()->isDark(), primary);
}

QColor laneColor(const QString& laneKey, const QColor& primary)
{
    if (laneKey.startsWith(QLatin1String("src:")))
        return noteSourceColor(laneKey.mid(4), primary);
    return speakerColor(laneKey, Themes::instance()->isDark());
}

namespace {

std::vector<std::pair<QString, qint64>> talkTimesBy(const std::vector<TranscriptSegmentRow>& segments,
                                                    const std::function<QString(const TranscriptSegmentRow&)>& keyOf)
{
    // A vector searched linearly keeps keys in order of first appearance, which the stable sort
    // then uses to settle ties.
    std::vector<std::pair<QString, qint64>> totals;
    for (const auto& s : segments) {
        const QString key = keyOf(s);
        if (key.isEmpty())
            continue;
        // A segment that ends before it starts adds 0 rather than reducing its speaker's total; a
        // single segment adds at most 2147483648 ms.
        const qint64 d = std::clamp<qint64>(s.endMs() - s.startMs(), 0, 2147483648LL);
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& p) { return p.first == key; });
        if (it == totals.end())
            totals.emplace_back(key, d);
        else
            it->second += d;
    }
    // Removal happens after summing, so a key goes only if its whole total is zero. orderedLanes
    // keeps such lanes, so the two lists can differ in length.
    std::erase_if(totals, [](const auto& p) { return p.second < 1; });
    std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return totals;
}

}  // namespace

std::vector<std::pair<QString, qint64>> speakerTalkTimes(const std::vector<TranscriptSegmentRow>& segments)
{
    // A missing speaker becomes an empty key, which the helper skips.
    return talkTimesBy(segments, [](const TranscriptSegmentRow& s) { return s.speaker().value_or(QString()); });
}

std::vector<std::pair<QString, qint64>> laneTalkTimes(const std::vector<TranscriptSegmentRow>& segments)
{
    return talkTimesBy(segments, laneKeyOf);
}

QString shareLabel(const QString& laneKey, const SpeakerNameMap& names)
{
    if (laneKey.startsWith(QLatin1String("src:")))
        return laneLabel(laneKey, names);
    return speakerChipLabel(laneKey, names);
}

int sharePercent(qint64 value, qint64 total)
{
    if (total <= 0)
        return 0;
    // Each share is rounded alone, so shares need not add up to 100: three equal speakers get 33
    // each, 99 together.
    return int(std::round(double(value) * 100.0 / double(total)));  // std::round: halves away from zero
}

QString speakerChipLabel(const QString& key, const SpeakerNameMap& names)
{
    const QString name = names.value(key);
    if (!name.isEmpty())
        return name;
    QString digits;
    // Digits are gathered from anywhere in the key, and the number conversion drops leading zeros:
    // "s02" becomes "화자 2".
    for (const QChar c : key)
        if (c.isDigit())
            digits += c;
    if (!digits.isEmpty())
        return QStringLiteral("화자 ") + QString::number(digits.toLongLong());
    return key;
}

QString minutesBlockName(const TranscriptSegmentRow& first, const SpeakerNameMap& names)
{
    if (!first.speaker() || first.speaker()->isEmpty())
        return first.source() == QLatin1String("mic") ? QStringLiteral("마이크") : QStringLiteral("시스템");
    const QString name = names.value(*first.speaker());
    if (!name.isEmpty() && name != speakerKeyLabel(*first.speaker()))
        return name;
    return *first.speaker();
}

std::vector<std::pair<int, int>> minutesBlocks(const std::vector<TranscriptSegmentRow>& segments)
{
    std::vector<std::pair<int, int>> blocks;
    // Same rule as laneKeyOf; changing only one of them would make turns and lanes group lines
    // differently.
    auto blockKey = [](const TranscriptSegmentRow& s) {
        return s.speaker() && !s.speaker()->isEmpty() ? *s.speaker() : QStringLiteral("src:") + s.source();
    };
    for (int i = 0; i < int(segments.size()); ++i) {
        // Only neighbouring lines merge: speakers A, A, B, A give (0,1), (2,2), (3,3), so a
        // returning speaker starts a new block.
        if (!blocks.empty() && blockKey(segments[size_t(blocks.back().second)]) == blockKey(segments[size_t(i)]))
            blocks.back().second = i;
        else
            blocks.emplace_back(i, i);
    }
    return blocks;
}

std::optional<SelectionSpan> selectionHighlight(const TranscriptSegmentRow& segment, int start, int end)
{
    const QString& text = segment.content();
    // A selection dragged backwards arrives with its ends reversed.
    if (start > end)
        std::swap(start, end);
    // Passing this check also means the text isn't empty, so the divisions by length below can't
    // divide by zero.
    if (start < 0 || start == end || end > text.size())
        return std::nullopt;
    const QString selected = text.mid(start, end - start);
    if (selected.trimmed().isEmpty())
        return std::nullopt;
    // Time is spread evenly over the characters. For a segment of 1000–3000 ms with 10 characters,
    // selecting [2, 5) gives 1000 + 2000×2/10 = 1400 to 1000 + 2000×5/10 = 2000.
    const qint64 span = segment.endMs() - segment.startMs();
    const qint64 length = text.size();
    // Integer division truncates toward zero, as the stored spans expect.
    return SelectionSpan{segment.startMs() + span * start / length, segment.startMs() + span * end / length, selected};
}

QString stepProgressText(const QString& label, int done, int total)
{
    if (total < 2)
        return label;
    // Shows the step in progress, not the number finished: 0 done of 3 reads "1/3", and the cap
    // keeps 3 done at "3/3".
    return label + QLatin1Char(' ') + QString::number(std::min(total, done + 1)) + QLatin1Char('/') +
           QString::number(total);
}

qint64 rulerTickStep(double durationMs, double width)
{
    // The time that 90 px stand for: 600000 ms across 900 px gives 60000, so the one-minute step
    // is chosen. A width below 1 counts as 1 to avoid dividing by zero.
    const double target = durationMs * 90.0 / std::max(1.0, width);
    for (qint64 step : {5000LL, 10000LL, 30000LL, 60000LL, 120000LL, 300000LL, 600000LL, 900000LL, 1800000LL})
        if (double(step) >= target)
            return step;
    return 3600000;
}

double clampSidePanelWidth(double requested, double pageWidth)
{
    // The inner max keeps the upper bound from falling below 300, as std::clamp requires. At a
    // page width of 400, 0.6 gives 240, so both bounds become 300.
    return std::clamp(requested, 300.0, std::max(300.0, 0.6 * pageWidth));
}

NoteLayout noteLayout(double width, bool endedView, bool sideFlag, double storedSideWidth)
{
    NoteLayout l;
    // Widths from 640 up to 900 are neither narrow nor wide.
    l.narrow = width < 640;
    l.wide = width >= 900;
    // Wide pages show the panel beside the transcript whatever the flag says. Below 900 the flag
    // swaps one for the other: at 800 with the flag set, the transcript hides and the panel takes
    // all 800.
    l.sideVisible = endedView && (l.wide || sideFlag);
    l.transcriptVisible = !(endedView && !l.wide && sideFlag);
    l.sideToggle = endedView && !l.wide;
    // The stored width is clamped again because the page may have shrunk since it was set: 700
    // stored on a page 1000 wide becomes 600. A hidden panel keeps width 0.
    if (l.sideVisible)
        l.sideWidth = l.wide ? clampSidePanelWidth(storedSideWidth, width) : width;
    return l;
}

}  // namespace orv
