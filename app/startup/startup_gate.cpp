#include "app/startup/startup_gate.h"

#include "app/startup/service_locator.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace orv {

namespace {

// A stage source for builds without the language model's start-up: always
// ready, so the main window shows.
class AlwaysReady : public StartupStagePort {
public:
    QString stage() const override { return QStringLiteral("ready"); }
    QCoro::Task<void> start() override { co_return; }
    Subscription onChanged(std::function<void()>) override { return {}; }
};

QCoro::Task<void> restart(std::shared_ptr<StartupStagePort> startup)
{
    auto run = startup->start();
    co_await run;
}

}  // namespace

StartupGate::StartupGate(std::shared_ptr<StartupStagePort> startup, QObject* parent)
    : QObject(parent), startup_(startup ? std::move(startup) : std::make_shared<AlwaysReady>())
{
    urls_[kOnboarding] = QUrl(QStringLiteral("qrc:/Orvane/Screens/SetupScreen.qml"));
    urls_[kStartup] = QUrl(QStringLiteral("qrc:/Orvane/Screens/StartupScreen.qml"));
    urls_[kMain] = QUrl(QStringLiteral("qrc:/Orvane/Screens/MainWindow.qml"));
    lastPage_ = page();
    subscription_ = startup_->onChanged([this] { Q_EMIT changed(); });
}

StartupGate::~StartupGate() = default;

QString StartupGate::pageForStage(const QString& stage)
{
    if (stage == QLatin1String("needsOnboarding"))
        return kOnboarding;
    if (stage == QLatin1String("ready"))
        return kMain;
    return kStartup;
}

QString StartupGate::stage() const
{
    return startup_->stage();
}

QUrl StartupGate::pageUrl() const
{
    auto it = urls_.find(page());
    return it == urls_.end() ? QUrl() : it->second;
}

QUrl StartupGate::placeholderUrl() const
{
    const QString p = page();
    if (p == kOnboarding)
        return QUrl(QStringLiteral("qrc:/Orvane/Root/SetupPlaceholder.qml"));
    if (p == kMain)
        return QUrl(QStringLiteral("qrc:/Orvane/Root/MainWindowPlaceholder.qml"));
    return QUrl(QStringLiteral("qrc:/Orvane/Root/StartupPlaceholder.qml"));
}

void StartupGate::setPageUrl(const QString& page, const QUrl& url)
{
    urls_[page] = url;
    Q_EMIT changed();
}

void StartupGate::setScreenModel(const QString& page, QObject* model)
{
    // modelFor hands it to QML: without this a parentless model would become
    // the engine's to collect.
    if (model)
        QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    models_[page] = model;
    Q_EMIT changed();
}

QObject* StartupGate::modelFor(const QString& page) const
{
    auto it = models_.find(page);
    return it == models_.end() ? nullptr : it->second.data();
}

void StartupGate::finishSetup()
{
    restart(startup_);
}

QUrl appRootUrl()
{
    return QUrl(QStringLiteral("qrc:/Orvane/Root/AppRoot.qml"));
}

QQuickItem* showAppRoot(QQmlEngine& engine, QQuickWindow* window, ServiceLocator& locator, StartupGate* gate)
{
    if (!window)
        return nullptr;
    QQmlComponent component(&engine, appRootUrl());
    if (!component.isReady()) {
        fprintf(stderr, "[main] root view failed: status %d %s\n", int(component.status()),
                qPrintable(component.errorString()));
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("locator"), QVariant::fromValue<QObject*>(&locator)},
         {QStringLiteral("gate"), QVariant::fromValue<QObject*>(gate)}});
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        qWarning().noquote() << "[main] root view failed:" << component.errorString();
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    // "system" follows the platform palette's brightness.
    if (QObject* theme = item->property("theme").value<QObject*>())
        theme->setProperty("systemDark", QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
    // The host's placeholder gives way to the root.
    if (QQuickItem* placeholder = window->contentItem()->findChild<QQuickItem*>(QStringLiteral("placeholderRoot")))
        placeholder->setVisible(false);
    item->setParent(window->contentItem());
    item->setParentItem(window->contentItem());
    // The root takes the window's size, also before the content item has one.
    QPointer<QQuickItem> guarded(item);
    auto fit = [guarded, window] {
        if (guarded)
            guarded->setSize(QSizeF(window->width(), window->height()));
    };
    QObject::connect(window, &QWindow::widthChanged, item, fit);
    QObject::connect(window, &QWindow::heightChanged, item, fit);
    fit();
    window->setTitle(QStringLiteral("Orvane"));
    return item;
}

}  // namespace orv
