#include "host/services/hud.h"

#include "app/core/message_value.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/offline_network.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>
#include <QtDebug>
#include <algorithm>

namespace orv::host {

Hud::Hud(LevelSource levels, ActionHandler action, WindowSource mainWindow, QObject* parent)
    : QObject(parent), levelSource_(std::move(levels)), action_(std::move(action)), mainWindow_(std::move(mainWindow)),
      model_(new HudModel(this)), levels_(new HudLevels(this)), engine_(std::make_unique<QQmlEngine>())
{
    // The live captions are drawn from what was heard: nothing they say is fetched.
    keepQmlOffline(*engine_);
    view_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
    view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                    | Qt::WindowDoesNotAcceptFocus);
    view_->setColor(Qt::transparent);
    view_->setResizeMode(QQuickView::SizeViewToRootObject);
    view_->setTitle(QStringLiteral("Orvane HUD"));
    view_->setGeometry(0, 0, 300, 44);
    QQmlContext* ctx = view_->rootContext();
    ctx->setContextProperty(QStringLiteral("hudModel"), model_);
    ctx->setContextProperty(QStringLiteral("hudLevels"), levels_);
    ctx->setContextProperty(QStringLiteral("hud"), this);
    // The card reads the app's theme from the shared screens' module.
    engine_->addImportPath(QStringLiteral("qrc:/"));
    view_->setSource(QUrl(QStringLiteral("qrc:/services/qml/HudCard.qml")));
    // Its tooltips and scroll bar take the theme's palette.
    Themes::instance()->paintWindow(view_.get(), false);
    if (view_->status() != QQuickView::Ready)
        qWarning().noquote() << "[MeetingNative] HUD card failed to load:" << view_->errors();
    // The card's height is known only once its text is laid out, which can be
    // after the resize queued by show(): follow it whenever it changes.
    if (QQuickItem* root = view_->rootObject())
        connect(root, &QQuickItem::implicitHeightChanged, this, &Hud::resize);

    timer_.setInterval(1000 / 30);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Hud::levelTick);
}

Hud::~Hud()
{
    timer_.stop();
    view_.reset();
}

void Hud::show(const Value& arguments)
{
    model_->apply(arguments);
    QTimer::singleShot(0, this, &Hud::resize);
    if (!view_->isVisible())
        view_->show();
    view_->raise();
    startLevels();
}

void Hud::hide()
{
    stopLevels();
    view_->hide();
}

bool Hud::isShown() const
{
    return view_->isVisible();
}

QRect Hud::geometry() const
{
    return view_->geometry();
}

void Hud::resize()
{
    if (!view_->isVisible())
        return;
    QQuickItem* root = view_->rootObject();
    if (!root)
        return;
    root->polish();
    const int w = model_->cardWidth();
    const int h = qMax(1, qCeil(root->implicitHeight()));
    QPoint origin;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!placed_ && screen) {
        origin = firstPlacement(screen->availableGeometry(), QSize(w, h), mainWindow_ ? mainWindow_() : nullptr);
        placed_ = true;
    } else if (!userMoved_ && screen) {
        origin = placementFor(screen->availableGeometry(), QSize(w, h), view_->position(),
                              mainWindow_ ? mainWindow_() : nullptr);
    } else {
        // Keep the top-left corner: the card grows and shrinks downwards.
        origin = view_->position();
    }
    view_->setGeometry(QRect(origin, QSize(w, h)));
}

namespace {

// Larger items are lists, panels and text areas, which a card may lie over.
constexpr int kControlMaxWidth = 480;
constexpr int kControlMaxHeight = 72;
// Room kept between the card and a control.
constexpr int kControlGap = 4;
constexpr int kPlacementStep = 4;

void collectControls(const QQuickItem* item, const QPoint& offset, QList<QRect>& out)
{
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    if (item->isEnabled() && item->acceptedMouseButtons() != Qt::NoButton && item->width() <= kControlMaxWidth
        && item->height() <= kControlMaxHeight && item->width() > 0 && item->height() > 0)
        out << item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect().translated(offset);
    for (const QQuickItem* child : item->childItems())
        collectControls(child, offset, out);
}

}  // namespace

QList<QRect> Hud::controlsOf(const QWindow* mainWindow)
{
    QList<QRect> out;
    const auto* quick = qobject_cast<const QQuickWindow*>(mainWindow);
    if (quick && quick->contentItem())
        collectControls(quick->contentItem(), quick->geometry().topLeft(), out);
    return out;
}

QPoint Hud::placementFor(const QRect& workArea, QSize card, std::optional<QPoint> current, const QWindow* mainWindow)
{
    if (!current)
        return firstPlacement(workArea, card, mainWindow);
    // A hidden or minimised window has nothing under the card.
    if (!mainWindow || !mainWindow->isVisible() || mainWindow->windowState() == Qt::WindowMinimized)
        return *current;
    const QRect at(*current, card);
    const QList<QRect> controls = controlsOf(mainWindow);
    const bool covers = std::any_of(controls.begin(), controls.end(), [&](const QRect& c) { return at.intersects(c); });
    return covers ? firstPlacement(workArea, card, mainWindow) : *current;
}

QPoint Hud::firstPlacement(const QRect& workArea, QSize card, const QWindow* mainWindow)
{
    QPoint origin(workArea.x() + workArea.width() - card.width() - kMargin, workArea.y() + kMargin);
    if (!mainWindow || !mainWindow->isVisible() || mainWindow->windowState() == Qt::WindowMinimized)
        return origin;
    if (!mainWindow->frameGeometry().intersects(QRect(origin, card)))
        return origin;
    const QList<QRect> controls = controlsOf(mainWindow);
    if (!controls.isEmpty()) {
        auto coversNone = [&](const QRect& at) {
            const QRect kept = at.adjusted(-kControlGap, -kControlGap, kControlGap, kControlGap);
            return std::none_of(controls.begin(), controls.end(), [&](const QRect& c) { return kept.intersects(c); });
        };
        for (int y = origin.y(); y + card.height() <= workArea.bottom() + 1 - kMargin; y += kPlacementStep)
            if (coversNone(QRect(QPoint(origin.x(), y), card)))
                return QPoint(origin.x(), y);
    }
    // The title bar and the page header with its buttons, across the window's width.
    const QRect frame = mainWindow->frameGeometry();
    const QRect band(frame.left(), frame.top(), frame.width(),
                     mainWindow->geometry().top() - frame.top() + kToolbarBand);
    if (!band.intersects(QRect(origin, card)))
        return origin;
    const int below = band.bottom() + 1 + kBelowToolbar;
    // No room below the band on this screen: the corner it is.
    if (below + card.height() > workArea.bottom() + 1)
        return origin;
    return QPoint(origin.x(), below);
}

void Hud::startLevels()
{
    if (!timer_.isActive())
        timer_.start();
}

void Hud::stopLevels()
{
    timer_.stop();
    levels_->clear();
}

void Hud::levelTick()
{
    levels_->tick(levelSource_ ? levelSource_() : HudLevels::Levels{});
}

void Hud::triggerAction(const QString& name)
{
    if (action_)
        action_(name);
}

void Hud::beginDrag(const QPointF& globalPos)
{
    // A window manager moves the card itself; without one we follow the mouse.
    systemMove_ = view_->startSystemMove();
    dragOffset_ = globalPos.toPoint() - view_->position();
    userMoved_ = true;
}

void Hud::dragTo(const QPointF& globalPos)
{
    if (!systemMove_)
        view_->setPosition(globalPos.toPoint() - dragOffset_);
}

}  // namespace orv::host
