#pragma once

#include "app/database/tables.h"
#include "app/screens/note/models/note_page_model.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace orv {

class NotePageModel;

// One bar of the timeline's waveform band (the top 44 px).
struct WaveformBar {
    double x = 0;
    double top = 0;
    double height = 0;
    int segment = -1;  // index into the segments as given, −1 between lines
    bool played = false;
};
// floor(W ÷ 3) bars, 2 px wide every 3 px, heights from the peaks (0.25 without).
std::vector<WaveformBar> waveformBars(double width, double durationMs, double progress,
                                      const std::vector<float>* peaks,
                                      const std::vector<TranscriptSegmentRow>& segments);
// x of a time on the timeline: 0 … W, 0 when the duration is 0.
double timelineX(double ms, double durationMs, double width);
// x of a time on the strip: 6 + clamp(t / duration) × max(1, W − 12).
double stripX(double ms, double durationMs, double width);
// The ruler's tick times (0, step, … ≤ duration).
std::vector<qint64> rulerTicks(double durationMs, double width);

// What both painters share: the page they draw, the shown progress and the
// primary colour; they repaint when any of the page's data changes.
class NotePainterItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(orv::NotePageModel* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor primary MEMBER primary_ NOTIFY colorsChanged)

public:
    explicit NotePainterItem(QQuickItem* parent = nullptr);
    NotePageModel* page() const { return page_; }
    void setPage(NotePageModel* page);
    double progress() const { return progress_; }
    void setProgress(double p);

Q_SIGNALS:
    void pageChanged();
    void progressChanged();
    void colorsChanged();

protected:
    QPointer<NotePageModel> page_;
    double progress_ = 0;
    QColor primary_;  // bound to the theme

private:
    QList<QMetaObject::Connection> connections_;
};

// The full timeline: waveform, marks, lanes, ruler and playhead.
class TimelineItem : public NotePainterItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showTime READ showTime WRITE setShowTime NOTIFY showTimeChanged)
    Q_PROPERTY(QColor grid MEMBER grid_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor muted MEMBER muted_ NOTIFY colorsChanged)

public:
    using NotePainterItem::NotePainterItem;
    void paint(QPainter* painter) override;
    bool showTime() const { return showTime_; }
    void setShowTime(bool on);

Q_SIGNALS:
    void showTimeChanged();

private:
    // The waveform, lanes and ruler change only with the data: drawn once in
    // their played and unplayed colours, then blitted on every tick.
    void renderLayers(const QSize& size);
    QString layerKey() const;

    bool showTime_ = false;
    QColor grid_;  // bound to the theme
    QColor muted_;  // bound to the theme
    QImage played_;
    QImage unplayed_;
    QString layersFor_;
};

// The compact strip: track, played part, marks and knob.
class PlayerStripItem : public NotePainterItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor track MEMBER track_ NOTIFY colorsChanged)

public:
    using NotePainterItem::NotePainterItem;
    void paint(QPainter* painter) override;

private:
    QColor track_;  // bound to the theme
};

}  // namespace orv
