// The note page's pure rules: layout and splitter, transcript search,
// selection highlights, talk shares, speaker turns, lanes and the timeline's
// geometry.

#include "app/screens/shared/models/display_format.h"
#include "app/screens/note/models/note_text.h"
#include "app/screens/note/models/timeline_items.h"

#include <QTextDocument>
#include <gtest/gtest.h>

namespace orv {
namespace {

// Feeds small hand-built inputs to the note page's pure functions and checks their exact results,
// so each expected value can be worked out by hand. The transcript tests build their rows through
// seg, which leaves the speaker empty and the source at "mic" unless a case sets them. That
// default matters in the speaker and lane tests, where a row without a speaker is counted under
// its source. The tests share no state and run in any order.
TranscriptSegmentRow seg(qint64 id, qint64 start, qint64 end, QString text, std::optional<QString> speaker = {},
                         QString source = QStringLiteral("mic"))
{
    return TranscriptSegmentRow(id, QStringLiteral("m1"), source, start, end, text, 0, speaker);
}

// The cases sit on both sides of the two breakpoints: 640 ends the narrow layout and 900 starts
// the wide one. Below 900 the transcript and the side panel exclude each other, and the flag picks
// which one shows.
TEST(NoteLayout, NarrowWideAndSidePanelByWidth)
{
    struct Case {
        double width;
        bool flag;
        bool narrow, wide, side, transcript, toggle;
        double sideWidth;
    };
    // At 899 with the flag set, the side panel takes the full 899 and the stored 380 is ignored.
    // From 900 both panes show, the toggle goes away and the flag changes nothing.
    const Case cases[] = {
        {639, false, true, false, false, true, true, 0},
        {640, false, false, false, false, true, true, 0},
        {899, false, false, false, false, true, true, 0},
        {899, true, false, false, true, false, true, 899},
        {900, false, false, true, true, true, false, 380},
        {900, true, false, true, true, true, false, 380},
    };
    for (const Case& c : cases) {
        const NoteLayout l = noteLayout(c.width, true, c.flag, 380);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(l.narrow, c.narrow);
        EXPECT_EQ(l.wide, c.wide);
        EXPECT_EQ(l.sideVisible, c.side);
        EXPECT_EQ(l.transcriptVisible, c.transcript);
        EXPECT_EQ(l.sideToggle, c.toggle);
        EXPECT_DOUBLE_EQ(l.sideWidth, c.sideWidth);
    }
    // A planned or live note has no side panel and no toggle.
    EXPECT_FALSE(noteLayout(1200, false, true, 380).sideVisible);
    // 700 lies in the range where a note with a side panel would offer the toggle, so the false
    // result comes from the second argument alone.
    EXPECT_FALSE(noteLayout(700, false, true, 380).sideToggle);
}

// At width 900 the upper bound is 900 * 0.6 = 540, so 700 drops to 540 and 250 rises to 300.
// noteLayout has to apply the same limits as clampSidePanelWidth. When six tenths of the width
// falls below 300, the lower bound wins.
TEST(NoteLayout, TheSplitterClampsTo300AndSixTenthsOfTheWidth)
{
    EXPECT_DOUBLE_EQ(noteLayout(900, true, false, 700).sideWidth, 540);
    EXPECT_DOUBLE_EQ(noteLayout(900, true, false, 250).sideWidth, 300);
    EXPECT_DOUBLE_EQ(clampSidePanelWidth(700, 900), 540);
    EXPECT_DOUBLE_EQ(clampSidePanelWidth(100, 900), 300);
    EXPECT_DOUBLE_EQ(clampSidePanelWidth(450, 400), 300);  // max(300, 240)
}

TEST(TranscriptSearch, IgnoresCaseAndWhiteSpaceAndMarksAcrossBreaks)
{
    using Ranges = QVector<QPair<int, int>>;
    // Ranges are half-open and index the original text, not a copy stripped of white space. The
    // blank in the query is ignored too, so "회 의" finds the unbroken word at 3 to 5.
    EXPECT_EQ(findMatches(QStringLiteral("오늘 회의는 짧다"), QStringLiteral("회 의")), (Ranges{{3, 5}}));
    // The first match covers three positions because the line break inside it counts, which lets
    // the caller mark the stored text directly.
    EXPECT_EQ(findMatches(QStringLiteral("회\n의 그리고 회의"), QStringLiteral("회의")), (Ranges{{0, 3}, {8, 10}}));
    EXPECT_EQ(findMatches(QStringLiteral("Budget BUDGET"), QStringLiteral("budget")).size(), 2);
    // A query of blanks alone has nothing left to look for and must give no matches, rather than
    // one at every position.
    EXPECT_TRUE(findMatches(QStringLiteral("아무거나"), QStringLiteral("   ")).empty());
}

TEST(TranscriptSearch, SegmentAtAPosition)
{
    const std::vector<TranscriptSegmentRow> s = {seg(1, 1000, 2000, "a"), seg(2, 3000, 4000, "b")};
    EXPECT_EQ(segmentIndexAt(s, 1500), 0);
    EXPECT_EQ(segmentIndexAt(s, 2500), 0);  // in the gap: the last one started
    EXPECT_EQ(segmentIndexAt(s, 3000), 1);
    EXPECT_EQ(segmentIndexAt(s, 500), 0);   // before every line: the first
    EXPECT_EQ(segmentIndexAt(s, 9000), 1);
    // Only an empty transcript gives no index; with rows present, a position outside them still
    // resolves to a row.
    EXPECT_EQ(segmentIndexAt({}, 0), std::nullopt);
}

// Time is shared out evenly over the characters. Ten characters over 10,000 ms give 1,000 ms each,
// so the half-open selection 2 to 5 runs from 12,000 to 15,000.
TEST(TranscriptLines, ASelectionHighlightSpansItsShareOfTheLine)
{
    const auto line = seg(1, 10000, 20000, QStringLiteral("0123456789"));
    const auto span = selectionHighlight(line, 2, 5);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->atMs, 10000 + 10000 * 2 / 10);
    EXPECT_EQ(span->endMs, 10000 + 10000 * 5 / 10);
    EXPECT_EQ(span->text, QStringLiteral("234"));
    // Truncating division: 7 characters over 1,000 ms.
    const auto odd = selectionHighlight(seg(2, 0, 1000, QStringLiteral("abcdefg")), 1, 3);
    EXPECT_EQ(odd->atMs, 142);
    // The order of operations shows here: 1000 * 3 / 7 gives 428, while dividing first would give
    // 142 * 3 = 426.
    EXPECT_EQ(odd->endMs, 428);
    EXPECT_FALSE(selectionHighlight(line, 3, 3));                      // collapsed
    EXPECT_FALSE(selectionHighlight(seg(3, 0, 10, "a   b"), 1, 4));     // blanks
    EXPECT_FALSE(selectionHighlight(line, 5, 11));                     // beyond the text
}

TEST(TranscriptLines, StyledRunsForHighlightsAndMatches)
{
    const QString pre = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    // The search match takes the first colour and the stored highlight the second, so swapping the
    // two arguments would still compile but paint them the wrong way round. The expected colour
    // names are lower case although the inputs are upper case.
    const QString html = styledLineHtml(QStringLiteral("예산 회의"), {QStringLiteral("예산")}, QStringLiteral("회의"),
                                        QColor(QStringLiteral("#DCE3FF")), QColor(QStringLiteral("#FFE38A")));
    EXPECT_EQ(html, pre + QStringLiteral("<span style=\"background-color:#ffe38a\">예산</span> "
                                         "<span style=\"background-color:#dce3ff\">회의</span></span>"));
    // A highlight whose text no longer occurs marks the whole line.
    // The dark theme's highlight.
    EXPECT_EQ(styledLineHtml(QStringLiteral("ab"), {QStringLiteral("zz")}, {}, Qt::blue, QColor(QStringLiteral("#6B5416"))),
              pre + QStringLiteral("<span style=\"background-color:#6b5416\">ab</span></span>"));
    // An empty line gives an empty string, without even the pre-wrap wrapper.
    EXPECT_EQ(styledLineHtml(QString(), {}, {}, Qt::blue, Qt::yellow), QString());
}

// Shown as rich text, a line keeps every character where the stored text has
// it, so a selection's positions are the stored text's.
TEST(TranscriptLines, RichTextKeepsRunsOfSpacesAndLineBreaks)
{
    // The first text contains the highlight and the second the search match, so spaces are also
    // checked around inner spans. The last one looks like markup and must be escaped to appear
    // literally.
    for (const QString& text : {QStringLiteral("지난  자료를   봤습니다"), QStringLiteral("  앞과 뒤  "),
                                QStringLiteral("a\n\nb  c"), QStringLiteral("<b>  &amp;</b>")}) {
        QTextDocument doc;
        doc.setHtml(styledLineHtml(text, {QStringLiteral("자료")}, QStringLiteral("뒤"), Qt::blue, Qt::yellow));
        // toRawText keeps non-breaking spaces as they are, while toPlainText would turn them into
        // ordinary ones and hide such a substitution. It also leaves Qt's own line and paragraph
        // separators in place, so both are mapped back to a newline before comparing.
        QString shown = doc.toRawText();
        shown.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        EXPECT_EQ(shown, text) << text.toStdString();
    }
}

TEST(SpeakerViews, TalkSharesTurnsAndNames)
{
    const std::vector<TranscriptSegmentRow> s = {
        seg(1, 0, 10000, "a", QStringLiteral("S1")), seg(2, 10000, 20000, "b", QStringLiteral("S1")),
        seg(3, 20000, 60000, "c", QStringLiteral("S2")), seg(4, 60000, 80000, "d", QStringLiteral("S1")),
        seg(5, 90000, 80000, "backwards", QStringLiteral("S3"))};
    const auto times = speakerTalkTimes(s);
    // S1 adds up 10,000 + 10,000 + 20,000 = 40,000 ms, the same as S2. A row that ends before it
    // starts adds no time and does not list its speaker.
    ASSERT_EQ(times.size(), 2u);  // S3 only ran backwards
    // Equal totals keep the order in which the speakers first talk.
    EXPECT_EQ(times[0], (std::pair<QString, qint64>{"S1", 40000}));
    EXPECT_EQ(times[1], (std::pair<QString, qint64>{"S2", 40000}));
    // The talk share counts every line: one speaker named on a single second
    // of a minute's lines without speaker does not take all of it.
    const auto shares = laneTalkTimes({seg(1, 0, 1000, "a", QStringLiteral("S1")), seg(2, 1000, 61000, "b", {}, "system"),
                                       seg(3, 61000, 63000, "c", {}, "mic")});
    ASSERT_EQ(shares.size(), 3u);
    // Rows without a speaker are totalled under "src:" plus their source, and the longest total
    // comes first even though S1 talks first.
    EXPECT_EQ(shares[0], (std::pair<QString, qint64>{"src:system", 60000}));
    EXPECT_EQ(shares[1], (std::pair<QString, qint64>{"src:mic", 2000}));
    EXPECT_EQ(shares[2], (std::pair<QString, qint64>{"S1", 1000}));
    EXPECT_EQ(shareLabel(QStringLiteral("src:system"), {}), QStringLiteral("시스템"));
    EXPECT_EQ(shareLabel(QStringLiteral("S1"), {{"S1", "김민수"}}), QStringLiteral("김민수"));
    EXPECT_EQ(sharePercent(60000, 180000), 33);
    EXPECT_EQ(sharePercent(120000, 180000), 67);
    EXPECT_EQ(sharePercent(1, 8), 13);  // 12.5 rounds away from zero
    // Only neighbouring rows of the same speaker merge: S1, S1, S2, S1 makes three blocks, as the
    // later S1 row starts a new one.
    EXPECT_EQ(minutesBlocks({s[0], s[1], s[2], s[3]}).size(), 3u);
    // Neither row has a speaker, yet the differing sources keep them apart.
    EXPECT_EQ(minutesBlocks({seg(1, 0, 1, "x"), seg(2, 1, 2, "y", {}, "system")}).size(), 2u);
    EXPECT_EQ(speakerChipLabel(QStringLiteral("S1"), {}), QStringLiteral("화자 1"));
    // Without a given name the block shows the raw key "S1", unlike the chip label, which turns it
    // into "화자 1".
    EXPECT_EQ(minutesBlockName(s[0], {}), QStringLiteral("S1"));
    EXPECT_EQ(minutesBlockName(seg(9, 0, 1, "x", {}, "system"), {}), QStringLiteral("시스템"));
}

TEST(SpeakerViews, TheBadgeShowsTheSpeakersNumberElseTheFirstCharacter)
{
    struct Case {
        QString label;
        QString glyph;
    };
    // The number is used only when the whole label is 참석자 or 화자, optional white space and digits;
    // "S2" therefore gives "S", and "07" keeps its zero. The trailing newline case rules out a
    // pattern ending in a plain $, which also matches before a final newline. Otherwise the first
    // grapheme is taken: the thumb with its skin tone is four UTF-16 units but one glyph.
    const Case cases[] = {
        {QStringLiteral("참석자 3"), QStringLiteral("3")},
        {QStringLiteral("화자12"), QStringLiteral("12")},
        {QStringLiteral("화자\t07"), QStringLiteral("07")},
        {QStringLiteral("화자 A"), QStringLiteral("화")},
        {QStringLiteral("화자 3 "), QStringLiteral("화")},   // only a label that ends in the number
        {QStringLiteral("화자 3\n"), QStringLiteral("화")},
        {QStringLiteral("발표 화자 3"), QStringLiteral("발")},
        {QStringLiteral("박서준"), QStringLiteral("박")},
        {QStringLiteral("S2"), QStringLiteral("S")},
        // One character as the reader sees it, not one code unit.
        {QStringLiteral("\U0001F44D\U0001F3FD 팀장"), QStringLiteral("\U0001F44D\U0001F3FD")},
        {QStringLiteral("\U0001F469\u200D\U0001F4BB 개발"), QStringLiteral("\U0001F469\u200D\U0001F4BB")},
        {QStringLiteral("e\u0301mile"), QStringLiteral("e\u0301")},
        {QStringLiteral("\u1112\u116A\u110C\u1161"), QStringLiteral("\u1112\u116A")},  // decomposed 화자
        {QStringLiteral("\U0001D400bc"), QStringLiteral("\U0001D400")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speakerBadgeGlyph(c.label), c.glyph) << c.label.toStdString();
}

TEST(SpeakerViews, LanesBySpokenTimeWithSourceLabels)
{
    const std::vector<TranscriptSegmentRow> s = {seg(1, 0, 1000, "a"), seg(2, 0, 3000, "b", {}, "system")};
    // Both rows start at 0 and the microphone row comes first, so only the spoken time, 3,000
    // against 1,000 ms, can put the system lane on top.
    EXPECT_EQ(orderedLanes(s), (QStringList{"src:system", "src:mic"}));
    EXPECT_EQ(laneLabel(QStringLiteral("src:mic"), {}), QStringLiteral("마이크"));
    EXPECT_EQ(laneLabel(QStringLiteral("src:system"), {}), QStringLiteral("시스템"));
    // Equal totals keep the order of first appearance.
    EXPECT_EQ(orderedLanes({seg(1, 0, 1000, "a", QStringLiteral("S2")), seg(2, 0, 1000, "b", QStringLiteral("S1"))}),
              (QStringList{"S2", "S1"}));
}

TEST(Timeline, BarsRulerAndStripGeometry)
{
    const auto bars = waveformBars(299, 90000, 0, nullptr, {});
    // Bars stand 3 apart and only whole steps count: 299 / 3 gives 99. With no levels passed, they
    // all get the same height of 9.5.
    EXPECT_EQ(bars.size(), 99u);
    EXPECT_DOUBLE_EQ(bars[1].x, 3);
    for (const auto& b : bars)
        EXPECT_DOUBLE_EQ(b.height, 9.5);
    const std::vector<float> one = {0.5f};
    // A single level must serve a bar as far along as index 7, so the lookup has to stay inside
    // the one-element vector.
    EXPECT_DOUBLE_EQ(waveformBars(30, 1000, 0, &one, {})[7].height, 19);
    // The step depends on duration and width together: an hour over 800 gets ten-minute ticks,
    // about 133 apart. Ten hours over 100 gets one-hour ticks, although they end up only 10 apart.
    EXPECT_EQ(rulerTickStep(3600000, 800), 600000);
    EXPECT_EQ(rulerTickStep(60000, 1000), 10000);
    EXPECT_EQ(rulerTickStep(36000000, 100), 3600000);
    // A duration of zero must not be divided by; the position falls back to the left edge.
    EXPECT_DOUBLE_EQ(timelineX(500, 0, 300), 0);
    // The strip keeps an inset of 6 at both ends, so zero duration lands on 6 and the very end on
    // 300 - 6 = 294.
    EXPECT_DOUBLE_EQ(stripX(500, 0, 300), 6);
    EXPECT_DOUBLE_EQ(stripX(1000, 1000, 300), 294);
}

}  // namespace
}  // namespace orv
