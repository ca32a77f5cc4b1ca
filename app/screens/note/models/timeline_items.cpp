/*
 * Draws a recording's timeline and its compact player strip from the page's segments, marks and
 * audio peaks. Free functions map times to pixels and work out the waveform bars and ruler ticks;
 * the base item holds the page, progress and colours and asks for a repaint when they change. The
 * timeline draws its costly parts into two cached images, one in played and one in unplayed
 * colours, and each paint joins them at the progress and adds marks and playhead on top. The strip
 * is simple enough to draw afresh each time.
 */
#include "app/screens/note/models/timeline_items.h"

#include "app/core/time_text.h"
#include "app/screens/note/models/note_page_model.h"
#include "app/screens/note/models/note_text.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace orv {

namespace {
const QColor kHighlightGreen(QStringLiteral("#1F9254"));
}

// For 30 s of a 120 s recording at width 400 this gives 100. Times outside the recording are
// clamped to the edges, so a mark past the end stays visible at the right.
double timelineX(double ms, double durationMs, double width)
{
    if (durationMs <= 0)
        return 0;
    return std::clamp(ms / durationMs, 0.0, 1.0) * width;
}

// The 6 px inset on both sides equals the knob's radius, so the knob fits inside the item at
// either end. At width 212 the track is 200 px and the halfway time lands at 106.
double stripX(double ms, double durationMs, double width)
{
    const double w = std::max(1.0, width - 12);
    if (durationMs <= 0)
        return 6;
    return 6 + std::clamp(ms / durationMs, 0.0, 1.0) * w;
}

// Each bar stands for the time at its middle: 100 bars over 60 s put bar 0 at 300 ms and bar 1 at
// 900 ms. Bars run in time order, so one cursor walks forward through the segments and never has
// to search again.
std::vector<WaveformBar> waveformBars(double width, double durationMs, double progress,
                                      const std::vector<float>* peaks,
                                      const std::vector<TranscriptSegmentRow>& segments)
{
    const int n = int(std::floor(width / 3));
    std::vector<WaveformBar> bars;
    if (n <= 0)
        return bars;
    bars.reserve(size_t(n));
    // Sorts indices and not the rows, so that a bar's segment still refers to the caller's vector.
    // The cursor below needs start order, which the input need not have.
    std::vector<int> order(segments.size());
    for (int i = 0; i < int(order.size()); ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return segments[size_t(a)].startMs() < segments[size_t(b)].startMs(); });
    size_t cursor = 0;
    const bool havePeaks = peaks && !peaks->empty();
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n * durationMs;
        // Skips lines that ended before this bar. Where lines overlap, the one that started first
        // keeps the bars until it ends.
        while (cursor < order.size() && double(segments[size_t(order[cursor])].endMs()) < t)
            ++cursor;
        int segment = -1;
        // The cursor's line may still lie ahead; then the bar falls in a gap and keeps −1.
        if (cursor < order.size() && double(segments[size_t(order[cursor])].startMs()) <= t)
            segment = order[cursor];
        double amplitude = 0.25;
        if (havePeaks) {
            const size_t len = peaks->size();
            // Takes a single peak per bar, not the highest in its span: with 1000 peaks and 100
            // bars, bar 7 reads peak 70. The min keeps the index inside the vector.
            const size_t at = std::min(len - 1, size_t(std::floor(double(len) * i / n)));
            amplitude = (*peaks)[at];
        }
        amplitude = std::clamp(amplitude, 0.0, 1.0);
        // Full amplitude gives 38 px, leaving 3 px above and below in the 44 px band; silence
        // still shows 2 px. The default 0.25 gives a 9.5 px bar with its top at 17.25.
        const double h = std::max(2.0, 38 * amplitude);
        // Because the test is ≤, the first bar already counts as played at progress 0.
        // TimelineItem::paint() repeats this rule for its split, so change both together.
        bars.push_back({3.0 * i, (44 - h) / 2, h, segment, double(i) / n <= progress});
    }
    return bars;
}

// Includes both ends when the duration is a multiple of the step: 120 s with a 30 s step gives
// five ticks. The loop relies on the step being positive.
std::vector<qint64> rulerTicks(double durationMs, double width)
{
    std::vector<qint64> ticks;
    if (durationMs <= 0)
        return ticks;
    const qint64 step = rulerTickStep(durationMs, width);
    for (qint64 t = 0; double(t) <= durationMs; t += step)
        ticks.push_back(t);
    return ticks;
}

// --- painters ---------------------------------------------------------------------

NotePainterItem::NotePainterItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // The colours are MEMBER properties with no setter of their own, so this signal is the only
    // place to ask for the repaint.
    connect(this, &NotePainterItem::colorsChanged, this, [this] { update(); });
}

void NotePainterItem::setPage(NotePageModel* page)
{
    if (page == page_)
        return;
    // Without this, a page that is no longer shown would go on triggering repaints.
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    page_ = page;
    // A page must have its player by now: the player is connected here and read by both paint
    // methods without a null check.
    if (page_) {
        connections_ << connect(page_, &NotePageModel::transcriptChanged, this, [this] { update(); });
        connections_ << connect(page_, &NotePageModel::marksChanged, this, [this] { update(); });
        connections_ << connect(page_->player(), &RecordingPlayer::changed, this, [this] { update(); });
    }
    Q_EMIT pageChanged();
    update();
}

void NotePainterItem::setProgress(double p)
{
    if (p == progress_)
        return;
    progress_ = p;
    Q_EMIT progressChanged();
    update();
}

void TimelineItem::setShowTime(bool on)
{
    if (on == showTime_)
        return;
    showTime_ = on;
    Q_EMIT showTimeChanged();
    update();
}

// Identifies what the cached layers were drawn from. Progress is left out on purpose, so playback
// reuses the images. Anything new that renderLayers() depends on must be added here, or the old
// picture stays on screen.
QString TimelineItem::layerKey() const
{
    return QStringLiteral("%1x%2 %3 %4 %5 %6 %7 %8 %9")
        .arg(width())
        .arg(height())
        .arg(page_->player()->durationMs())
        .arg(page_->segmentsRevision())
        .arg(page_->player()->peaksRevision())
        .arg(showTime_)
        .arg(primary_.name(), grid_.name(), muted_.name());
}

void TimelineItem::renderLayers(const QSize& size)
{
    const double W = width();
    const double duration = double(page_->player()->durationMs());
    const auto& segments = page_->segments();
    const QStringList& lanes = page_->laneKeys();
    const auto& peaks = page_->player()->peaks();
    played_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    unplayed_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // The two layers differ only in the opacity of the waveform. Lanes and ruler are the same in
    // both, so no seam shows where paint() joins them.
    for (QImage* layer : {&played_, &unplayed_}) {
        layer->fill(Qt::transparent);
        const bool isPlayed = layer == &played_;
        QPainter painter(layer);
        painter.setRenderHint(QPainter::Antialiasing);
        // 1. waveform band: every bar, in the opacity of this layer
        for (const WaveformBar& bar : waveformBars(W, duration, isPlayed ? 2.0 : -1.0, peaks ? &*peaks : nullptr, segments)) {
            QColor c = bar.segment >= 0 ? laneColor(laneKeyOf(segments[size_t(bar.segment)]), primary_) : grid_;
            c.setAlphaF(isPlayed ? 0.95 : 0.45);
            painter.fillRect(QRectF(bar.x, bar.top, 2, bar.height), c);
        }
        // 3. lanes
        for (int l = 0; l < lanes.size(); ++l) {
            // Lanes are 16 px high and start below the 44 px band: lane 1 begins at 60, its bars
            // span 63 to 72 and its line lies at 75.
            const double top = 44 + 16.0 * l;
            painter.setPen(QPen(grid_, 0.5));
            painter.drawLine(QPointF(0, top + 15), QPointF(W, top + 15));
            painter.setPen(Qt::NoPen);
            painter.setBrush(laneColor(lanes[l], primary_));
            for (const auto& s : segments) {
                if (laneKeyOf(s) != lanes[l])
                    continue;
                const double x0 = timelineX(double(s.startMs()), duration, W);
                // At least 2 px wide, so a very short line can still be seen.
                const double x1 = std::max(x0 + 2, timelineX(double(s.endMs()), duration, W));
                painter.drawRoundedRect(QRectF(x0, top + 3, x1 - x0, 9), 2, 2);
            }
        }
        // 4. ruler
        if (showTime_ && duration > 0) {
            // The ruler starts right below the last lane, at 92 with three lanes.
            const double F = 44 + 16.0 * lanes.size();
            QFont font(QStringLiteral("IBM Plex Mono"));
            font.setPixelSize(10);
            painter.setFont(font);
            const QFontMetricsF metrics(font);
            for (qint64 t : rulerTicks(duration, W)) {
                const double x = timelineX(double(t), duration, W);
                painter.setPen(QPen(muted_, 1));
                painter.drawLine(QPointF(x, F), QPointF(x, F + 4));
                const QString label = formatDuration(t);
                // A label that would cross the right edge is left out, but its tick is still
                // drawn.
                if (x + 2 + metrics.horizontalAdvance(label) < W)
                    painter.drawText(QPointF(x + 2, F + 3 + metrics.ascent()), label);
            }
        }
    }
}

void TimelineItem::paint(QPainter* p)
{
    if (!page_)
        return;
    const double W = width();
    const double H = height();
    const double duration = double(page_->player()->durationMs());
    // Rounded up so the images cover a fractional item size completely.
    const QSize size(int(std::ceil(W)), int(std::ceil(H)));
    if (size.isEmpty())
        return;
    const QString key = layerKey();
    if (key != layersFor_ || played_.size() != size) {
        renderLayers(size);
        layersFor_ = key;
    }
    // A bar counts as played while i / n ≤ progress: the played layer up to
    // the first bar after the progress.
    const int n = int(std::floor(W / 3));
    // With 100 bars and progress 0.5, bars 0 to 50 are played: 51 bars, so the split is at 153 px.
    // The clamp keeps progress 1 at 100 bars.
    const int playedBars = n > 0 ? std::clamp(int(std::floor(progress_ * n)) + 1, 0, n) : 0;
    const double split = progress_ < 0 ? 0 : std::min(W, 3.0 * playedBars);
    // Source and target rectangles are the same, so each layer supplies its own side of the split
    // at its original position.
    p->drawImage(QRectF(split, 0, W - split, H), unplayed_, QRectF(split, 0, W - split, H));
    p->drawImage(QRectF(0, 0, split, H), played_, QRectF(0, 0, split, H));
    p->setRenderHint(QPainter::Antialiasing);
    // 2. marks, over the band
    for (const auto& m : page_->marks()) {
        const double x = timelineX(double(m.atMs()), duration, W);
        if (m.kind() == QLatin1String("highlight")) {
            // A highlight without an end is drawn as 2 s long, and any highlight is at least 3 px
            // wide.
            const double end = timelineX(double(m.endMs().value_or(m.atMs() + 2000)), duration, W);
            p->fillRect(QRectF(x, 0, std::max(x + 3, end) - x, 3), kHighlightGreen);
        } else if (m.kind() == QLatin1String("bookmark")) {
            QPainterPath diamond;
            diamond.moveTo(x, 0);
            diamond.lineTo(x + 4, 4);
            diamond.lineTo(x, 8);
            diamond.lineTo(x - 4, 4);
            diamond.closeSubpath();
            p->fillPath(diamond, primary_);
        }
    }
    // 5. playhead
    p->setPen(QPen(primary_, 1.5));
    p->drawLine(QPointF(progress_ * W, 0), QPointF(progress_ * W, H));
}

// --- strip --------------------------------------------------------------------------

void PlayerStripItem::paint(QPainter* p)
{
    if (!page_)
        return;
    const double W = width();
    const double c = height() / 2;
    const double w = std::max(1.0, W - 12);
    const double duration = double(page_->player()->durationMs());
    // Clamped so that the played part and the knob cannot leave the track.
    const double played = std::clamp(progress_, 0.0, 1.0);
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(track_);
    p->drawRoundedRect(QRectF(6, c - 2, w, 4), 2, 2);
    p->setBrush(primary_);
    p->drawRoundedRect(QRectF(6, c - 2, played * w, 4), 2, 2);
    for (const auto& m : page_->marks()) {
        const double x = stripX(double(m.atMs()), duration, W);
        if (m.kind() == QLatin1String("highlight")) {
            const double end = stripX(double(m.endMs().value_or(m.atMs() + 2000)), duration, W);
            // Marks sit above the track, using the same 2 s and 3 px rules as the timeline.
            p->fillRect(QRectF(x, c - 7, std::max(x + 3, end) - x, 3), kHighlightGreen);
        } else if (m.kind() == QLatin1String("bookmark") || m.kind() == QLatin1String("memo")) {
            p->setBrush(primary_);
            p->drawEllipse(QPointF(x, c - 8), 2.5, 2.5);
        }
    }
    // The knob comes last so that it covers the track beneath it.
    p->setBrush(primary_);
    p->drawEllipse(QPointF(6 + played * w, c), 6, 6);
}

}  // namespace orv
