#pragma once

// Pure rules of the note page: transcript search and styling, lanes, speaker
// turns and talk shares, the page layout, the timeline's geometry helpers and
// the plain-text forms copied to the clipboard.

#include "app/database/tables.h"
// The line search and the summary's Markdown header are the library's and
// the downloads' own.
#include "app/export/note_downloads.h"
#include "app/screens/shared/models/note_rows.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace orv {

using SpeakerNameMap = QHash<QString, QString>;

// The first segment with start ≤ ms < end, else the last one starting at or
// before ms, else 0; none for an empty list.
std::optional<int> segmentIndexAt(const std::vector<TranscriptSegmentRow>& segments, qint64 ms);


// The line's text as rich text: highlighted and matched runs get backgrounds.
QString styledLineHtml(const QString& text, const QStringList& highlightContents, const QString& query,
                       const QColor& matchBackground, const QColor& highlightBackground);

// The label of a segment's speaker: its custom name, else the key's label,
// else the source's label.
QString segmentSpeakerLabel(const TranscriptSegmentRow& segment, const SpeakerNameMap& names);
// "[mm:ss] label: content", parts switched off left out.
QString transcriptLine(const TranscriptSegmentRow& segment, const SpeakerNameMap& names, bool time = true,
                       bool speaker = true);

// Lane key of a segment: its speaker, else "src:" and its source.
QString laneKeyOf(const TranscriptSegmentRow& segment);
// Lanes by spoken time, largest first; ties in order of first appearance.
QStringList orderedLanes(const std::vector<TranscriptSegmentRow>& segments);
QString laneLabel(const QString& laneKey, const SpeakerNameMap& names);
QColor laneColor(const QString& laneKey, const QColor& primary);
// Teal for system audio, the primary colour for the microphone.
QColor noteSourceColor(const QString& sourceName, const QColor& primary);

// Speaker key → talk time, largest first; lines without speaker count for nobody.
std::vector<std::pair<QString, qint64>> speakerTalkTimes(const std::vector<TranscriptSegmentRow>& segments);
// Lane key (speaker, else "src:" and the source) → talk time, largest first:
// the talk share counts every line, so a line without speaker counts for its source.
std::vector<std::pair<QString, qint64>> laneTalkTimes(const std::vector<TranscriptSegmentRow>& segments);
// The share chip's label of a lane key: "마이크"/"시스템" for a source, else the speaker's chip label.
QString shareLabel(const QString& laneKey, const SpeakerNameMap& names);
// value × 100 ÷ total to the nearest whole number, halves away from zero.
int sharePercent(qint64 value, qint64 total);
// The chip label of a speaker key: its name, else "화자 " and its digits, else the key.
QString speakerChipLabel(const QString& key, const SpeakerNameMap& names);
// The name a speaker turn shows in its header.
QString minutesBlockName(const TranscriptSegmentRow& first, const SpeakerNameMap& names);
// Runs of consecutive lines of one speaker (or one source without speaker),
// as index ranges [first, last].
std::vector<std::pair<int, int>> minutesBlocks(const std::vector<TranscriptSegmentRow>& segments);

// A highlight of the characters [start, end) of a line: its span in time.
struct SelectionSpan {
    qint64 atMs = 0;
    qint64 endMs = 0;
    QString text;
};
std::optional<SelectionSpan> selectionHighlight(const TranscriptSegmentRow& segment, int start, int end);

// The label alone below two steps, else "label n/total".
QString stepProgressText(const QString& label, int done, int total);

// Ruler step: the first of 5 s … 30 min that covers 90 px, else an hour.
qint64 rulerTickStep(double durationMs, double width);

// The note page's arrangement at a width.
struct NoteLayout {
    bool narrow = false;
    bool wide = false;
    bool sideVisible = false;
    bool transcriptVisible = true;
    bool sideToggle = false;  // the header's "marks-toggle"
    double sideWidth = 0;
    bool operator==(const NoteLayout&) const = default;
};
constexpr double kDefaultSidePanelWidth = 380;
NoteLayout noteLayout(double width, bool endedView, bool sideFlag, double storedSideWidth);
// The splitter's bounds: 300 … max(300, 0.6 × page width).
double clampSidePanelWidth(double requested, double pageWidth);

}  // namespace orv
