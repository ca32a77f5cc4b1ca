/*
 * Decides which top-level QML page a window shows and builds the root item that shows it. The page
 * follows from the start-up stage, unless a database problem takes precedence. Changes of the
 * stage or of the database check both end in followStage, which emits changed each time and
 * screenChanged only when the page differs from shownPage_. Each page also has a URL and a set of
 * models, which can be replaced at run time and are handed to QML as properties. showAppRoot loads
 * the root, gives it the locator and the gate, and ties its lifetime, size and theme to the
 * window.
 */
#include "app/startup/startup_gate.h"

#include "app/screens/home/models/database_error_view_model.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/offline_network.h"
#include "app/startup/database_check.h"
#include "app/startup/service_locator.h"

#include <QDBusConnection>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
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
    // The stage never changes, so the listener is dropped and the empty Subscription has nothing
    // to cancel.
    Subscription onChanged(std::function<void()>) override { return {}; }
};

// Holding the shared pointer by value keeps the stage source alive until start() completes, even
// when the gate goes first.
QCoro::Task<void> restart(std::shared_ptr<StartupStagePort> startup)
{
    auto run = startup->start();
    co_await run;
}

// The pointer is tested once, before the check starts; after the wait nothing here touches the
// check again.
QCoro::Task<void> recheck(QPointer<DatabaseCheck> check)
{
    if (!check)
        co_return;
    auto run = check->check();
    co_await run;
}

// The database check as its error screen reads it.
class DatabaseCheckSource : public DatabaseProblemSource {
public:
    // Needs a non-null check, which setDatabaseCheck ensures. Later the check may be destroyed
    // first: the getters then give empty texts and false.
    DatabaseCheckSource(DatabaseCheck* check, StartupGate::FolderOpener openFolder)
        : check_(check), openFolder_(std::move(openFolder))
    {
        QObject::connect(check, &DatabaseCheck::changed, this, &DatabaseProblemSource::changed);
    }
    QString kind() const override { return problem() ? problem()->kind : QString(); }
    QString title() const override { return problem() ? problem()->title : QString(); }
    QString message() const override { return problem() ? problem()->message : QString(); }
    QString path() const override { return check_ ? check_->path() : QString(); }
    bool checking() const override { return check_ && check_->isChecking(); }
    void retry() override { recheck(check_); }
    void openFolder() override
    {
        if (!check_)
            return;
        // The folder that holds the database file: "/data/notes/app.db" opens "/data/notes".
        const QString folder = QFileInfo(check_->path()).absolutePath();
        if (openFolder_)
            openFolder_(folder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }

private:
    // Null both when the check is gone and when it reports no problem, so the text getters need a
    // single test.
    const DatabaseProblem* problem() const { return check_ && check_->problem() ? &*check_->problem() : nullptr; }

    QPointer<DatabaseCheck> check_;
    StartupGate::FolderOpener openFolder_;
};

}  // namespace

StartupGate::StartupGate(std::shared_ptr<StartupStagePort> startup, QObject* parent)
    : QObject(parent), startup_(startup ? std::move(startup) : std::make_shared<AlwaysReady>())
{
    urls_[kOnboarding] = QUrl(QStringLiteral("qrc:/Orvane/Screens/SetupScreen.qml"));
    urls_[kStartup] = QUrl(QStringLiteral("qrc:/Orvane/Screens/StartupScreen.qml"));
    urls_[kMain] = QUrl(QStringLiteral("qrc:/Orvane/Screens/MainWindow.qml"));
    urls_[kDatabase] = QUrl(QStringLiteral("qrc:/Orvane/Screens/DatabaseErrorScreen.qml"));
    // Recorded before subscribing, so the first notification is compared with the page the gate
    // began on.
    shownPage_ = page();
    // The listener captures a bare this; the Subscription removes it when the gate drops it.
    subscription_ = startup_->onChanged([this] { followStage(); });
}

StartupGate::~StartupGate() = default;

// Moving from "preflight" to "modelCheck" stays on the startup page and emits only changed; moving
// from "warmup" to "ready" emits screenChanged as well.
void StartupGate::followStage()
{
    Q_EMIT changed();
    const QString now = page();
    if (now == shownPage_)
        return;
    // Stored before the signal, so a slot that calls back into the gate already compares against
    // the new page.
    shownPage_ = now;
    Q_EMIT screenChanged();
}

QString StartupGate::pageForStage(const QString& stage)
{
    if (stage == QLatin1String("needsOnboarding"))
        return kOnboarding;
    if (stage == QLatin1String("ready"))
        return kMain;
    // Every other stage lands here, "error" and unknown names included.
    return kStartup;
}

QString StartupGate::stage() const
{
    return startup_->stage();
}

// A database that is not open and has a reported problem wins even over stage "ready". While the
// check has no problem to report, the stage decides.
QString StartupGate::page() const
{
    if (databaseCheck_ && !databaseCheck_->isOpen() && databaseCheck_->problem())
        return kDatabase;
    return pageForStage(stage());
}

DatabaseErrorViewModel* StartupGate::databaseModel() const
{
    return databaseModel_.data();
}

// Replaces the previous check with its source and model; a null check only removes them.
void StartupGate::setDatabaseCheck(DatabaseCheck* check, FolderOpener openFolder)
{
    QObject::disconnect(databaseConnection_);
    // The page's entry goes before its model is deleted, so pageProperties does not hand out a
    // null "model". The model goes before the source, because it was built on a raw pointer to it.
    clearScreenModels(kDatabase);
    delete databaseModel_.data();
    databaseSource_.reset();
    databaseCheck_ = check;
    if (check) {
        databaseSource_ = std::make_unique<DatabaseCheckSource>(check, std::move(openFolder));
        databaseModel_ = new DatabaseErrorViewModel(databaseSource_.get(), this);
        setScreenModels(kDatabase, {{QStringLiteral("model"), databaseModel_.data()}});
        // Connected after the source's own connection to the same signal, so with direct delivery
        // the source announces the change before the page is reconsidered.
        databaseConnection_ = connect(check, &DatabaseCheck::changed, this, &StartupGate::followStage);
    }
    // The new check may already hold a problem, or the old one may have been holding the error
    // page, so the page is worked out at once.
    followStage();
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
    if (p == kDatabase)
        return QUrl(QStringLiteral("qrc:/Orvane/Root/DatabasePlaceholder.qml"));
    return QUrl(QStringLiteral("qrc:/Orvane/Root/StartupPlaceholder.qml"));
}

void StartupGate::setPageUrl(const QString& page, const QUrl& url)
{
    if (urls_[page] == url)
        return;
    urls_[page] = url;
    Q_EMIT changed();
    // Another page's URL needs no screenChanged: pageUrl reads it when that page comes up.
    if (page == shownPage_)
        Q_EMIT screenChanged();
}

// Replaces the page's whole set rather than merging into it. The gate keeps only weak pointers, so
// the models must be kept alive elsewhere.
void StartupGate::setScreenModels(const QString& page, const QHash<QString, QObject*>& models)
{
    std::map<QString, QPointer<QObject>> next;
    for (auto it = models.begin(); it != models.end(); ++it) {
        // The screen's properties hand them to QML: without this a parentless
        // model would become the engine's to collect.
        if (it.value())
            QQmlEngine::setObjectOwnership(it.value(), QQmlEngine::CppOwnership);
        next[it.key()] = it.value();
    }
    auto current = models_.find(page);
    // The same names with the same live objects emit nothing. A destroyed model compares as null,
    // so its successor counts as a change.
    if (current != models_.end() && current->second == next)
        return;
    models_[page] = std::move(next);
    Q_EMIT changed();
    if (page == shownPage_)
        Q_EMIT screenChanged();
}

void StartupGate::clearScreenModels(const QString& page)
{
    if (models_.erase(page) == 0)
        return;
    Q_EMIT changed();
    if (page == shownPage_)
        Q_EMIT screenChanged();
}

// Tells whether a set was stored, even if it is empty or its models have since been destroyed.
bool StartupGate::hasScreenModels(const QString& page) const
{
    return models_.count(page) > 0;
}

QObject* StartupGate::screenModel(const QString& page, const QString& property) const
{
    auto it = models_.find(page);
    if (it == models_.end())
        return nullptr;
    auto model = it->second.find(property);
    return model == it->second.end() ? nullptr : model->second.data();
}

// A destroyed model keeps its property name and is passed as a null object.
QVariantMap StartupGate::pageProperties() const
{
    QVariantMap properties;
    auto it = models_.find(page());
    if (it != models_.end())
        for (const auto& [name, model] : it->second)
            properties.insert(name, QVariant::fromValue<QObject*>(model.data()));
    return properties;
}

// Does not wait for the start: its progress comes back through the stage listener, which moves the
// page on.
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
    // The cast picks the QObject overload; without it this function would call itself.
    return showAppRoot(engine, window, static_cast<QObject*>(&locator), gate);
}

QQuickItem* showAppRoot(QQmlEngine& engine, QQuickWindow* window, QObject* locator, StartupGate* gate)
{
    if (!window)
        return nullptr;
    // Views draw texts from notes, sync and models: none of them may reach out.
    keepQmlOffline(engine);
    // The screen families import one another's modules from the resources
    // (qrc:/Orvane/...), which Qt 6.4 does not search by default.
    if (!engine.importPathList().contains(QStringLiteral("qrc:/")))
        engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine, appRootUrl());
    if (!component.isReady()) {
        fprintf(stderr, "[main] root view failed: status %d %s\n", int(component.status()),
                qPrintable(component.errorString()));
        return nullptr;
    }
    // "system" follows the desktop's colour scheme from its settings portal.
    Themes* themes = Themes::instance();
    // Tested first so that showing a second root does not follow the desktop twice.
    if (!themes->followsDesktop())
        themes->followDesktop(QDBusConnection::sessionBus());
    // Passed as initial properties so that the root's bindings find both objects while it is being
    // created.
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("locator"), QVariant::fromValue<QObject*>(locator)},
         {QStringLiteral("gate"), QVariant::fromValue<QObject*>(gate)}});
    auto* item = qobject_cast<QQuickItem*>(object);
    // Also reached when creation gave no object at all; deleting null does nothing.
    if (!item) {
        qWarning().noquote() << "[main] root view failed:" << component.errorString();
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    // The window and the controls' own parts take the theme in force, now and
    // on every change.
    themes->applyToApplication();
    // The item is the connection's context, so the connection ends with the root.
    QObject::connect(themes, &Themes::currentChanged, item, [themes] { themes->applyToApplication(); });
    themes->paintWindow(window);
    // The host's placeholder gives way to the root.
    if (QQuickItem* placeholder = window->contentItem()->findChild<QQuickItem*>(QStringLiteral("placeholderRoot")))
        placeholder->setVisible(false);
    // The QObject parent deletes the root with the content item, while the parent item puts it in
    // the visual tree; both are needed. This comes after the placeholder search, which therefore
    // cannot match anything inside the root.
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
