#pragma once

#include "host/services/hud_model.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QList>
#include <QRect>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickView;
class QWindow;

namespace orv {
class Value;
}

namespace orv::host {

// The floating card shown while a meeting is recorded: a frameless,
// always-on-top window that never takes focus, placed 24 px in from the top
// right of the primary screen's work area at its first showing (below the
// main window's title bar and page header when the window reaches that
// corner, so the card never hides the window's own controls) and kept where
// the user drags it afterwards. While shown it follows the input levels at 30 Hz.
class Hud : public QObject {
    Q_OBJECT
public:
    // Current target levels per source (the level meter's snapshot).
    using LevelSource = std::function<HudLevels::Levels()>;
    // Called with "openApp", "stopMeeting" or "close" when a button is pressed.
    using ActionHandler = std::function<void(const QString&)>;
    // The app's main window, or nullptr.
    using WindowSource = std::function<QWindow*()>;

    Hud(LevelSource levels, ActionHandler action, WindowSource mainWindow = {}, QObject* parent = nullptr);
    ~Hud() override;

    // Applies the "showHud" arguments, shows the card and starts the levels;
    // the card is fitted and placed in a later turn of the event loop.
    void show(const Value& arguments);
    void hide();

    HudModel* model() const { return model_; }
    HudLevels* levels() const { return levels_; }
    QQuickView* window() const { return view_.get(); }
    bool isShown() const;
    bool levelsRunning() const { return timer_.isActive(); }
    bool placed() const { return placed_; }
    QRect geometry() const;

    static constexpr int kMargin = 24;
    // The top of the main window's content that holds the page header and its buttons.
    static constexpr int kToolbarBand = 96;
    static constexpr int kBelowToolbar = 8;

    // Where the card goes at its first showing: the work area's top-right
    // corner, unless it would cover the main window's controls. Over an app
    // window it goes down the right edge to the first place that covers none of
    // them; over another window (or when no such place exists), below the
    // window's toolbar band.
    static QPoint firstPlacement(const QRect& workArea, QSize card, const QWindow* mainWindow);
    // The main window's controls in screen coordinates: the visible, enabled,
    // button-sized items that take presses.
    static QList<QRect> controlsOf(const QWindow* mainWindow);
    // Where the card goes at a resize: its first placement when it has none;
    // where it is, unless the window's page changed under it so that it now
    // covers a control: then placed again. A card the user moved stays put.
    static QPoint placementFor(const QRect& workArea, QSize card, std::optional<QPoint> current,
                               const QWindow* mainWindow);

    // For the card's QML.
    Q_INVOKABLE void triggerAction(const QString& name);
    Q_INVOKABLE void beginDrag(const QPointF& globalPos);
    Q_INVOKABLE void dragTo(const QPointF& globalPos);

private:
    void resize();
    void startLevels();
    void stopLevels();
    void levelTick();

    LevelSource levelSource_;
    ActionHandler action_;
    WindowSource mainWindow_;
    HudModel* model_;
    HudLevels* levels_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickView> view_;
    QTimer timer_;
    bool placed_ = false;
    // Set once the user drags the card: from then on it stays where they put it.
    bool userMoved_ = false;
    bool systemMove_ = false;
    QPoint dragOffset_;
};

}  // namespace orv::host
