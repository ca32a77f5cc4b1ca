#pragma once

#include "app/startup/service_ports.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace orv {

class DatabaseCheck;
class DatabaseErrorViewModel;
class DatabaseProblemSource;
class ServiceLocator;

// The root's start-up gate: which of the three screens shows for the
// language model's start-up stage. needsOnboarding shows the first-run setup
// ("onboarding"), ready the main window ("main"), every other stage the
// start-up screen ("startup"). It follows the stage as it changes, also back
// from ready during an engine recovery. While the start-up's database check
// holds a problem, the database error screen ("database") shows instead.
//
// A page's screen takes its view models as required properties, so it shows
// only once the gate holds them (setScreenModels); until then, and when the
// screen cannot be loaded, the root's placeholder for the page shows.
class StartupGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the gate.")
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(QString page READ page NOTIFY changed)
    Q_PROPERTY(QUrl pageUrl READ pageUrl NOTIFY changed)
    Q_PROPERTY(QUrl placeholderUrl READ placeholderUrl NOTIFY changed)
    Q_PROPERTY(bool pageHasModels READ pageHasModels NOTIFY changed)
    Q_PROPERTY(QVariantMap pageProperties READ pageProperties NOTIFY changed)
public:
    static inline const QString kOnboarding = QStringLiteral("onboarding");
    static inline const QString kStartup = QStringLiteral("startup");
    static inline const QString kMain = QStringLiteral("main");
    static inline const QString kDatabase = QStringLiteral("database");

    using FolderOpener = std::function<void(const QString& folder)>;

    explicit StartupGate(std::shared_ptr<StartupStagePort> startup, QObject* parent = nullptr);
    ~StartupGate() override;

    static QString pageForStage(const QString& stage);

    QString stage() const;
    QString page() const;

    // The database error screen follows the check while it holds a problem;
    // its "폴더 열기" shows the file's folder through the opener (the file
    // manager when empty). Null takes the check away.
    void setDatabaseCheck(DatabaseCheck* check, FolderOpener openFolder = {});
    DatabaseErrorViewModel* databaseModel() const;
    // The screen of the page; the screens module's view unless replaced.
    QUrl pageUrl() const;
    // Shown when the page's screen cannot be loaded.
    QUrl placeholderUrl() const;
    void setPageUrl(const QString& page, const QUrl& url);

    // The view models of a page's screen by the names of its required
    // properties (a null model is handed on as null). Replacing those of the
    // page on show loads its screen again over them.
    void setScreenModels(const QString& page, const QHash<QString, QObject*>& models);
    // The page shows its placeholder again until it has models.
    void clearScreenModels(const QString& page);
    bool hasScreenModels(const QString& page) const;
    // The model a page's screen gets under that property name, if any.
    QObject* screenModel(const QString& page, const QString& property) const;

    bool pageHasModels() const { return hasScreenModels(page()); }
    // The initial properties of the page's screen: its models.
    QVariantMap pageProperties() const;

    // The first-run setup is done: the start-up sequence runs again.
    Q_INVOKABLE void finishSetup();

Q_SIGNALS:
    void changed();
    // The screen to show is another: a new page, or new models or another
    // screen for the page on show. Comes after `changed`.
    void screenChanged();

private:
    void followStage();

    std::shared_ptr<StartupStagePort> startup_;
    QPointer<DatabaseCheck> databaseCheck_;
    std::unique_ptr<DatabaseProblemSource> databaseSource_;
    QPointer<DatabaseErrorViewModel> databaseModel_;
    QMetaObject::Connection databaseConnection_;
    Subscription subscription_;
    std::map<QString, QUrl> urls_;
    std::map<QString, std::map<QString, QPointer<QObject>>> models_;
    // The page whose screen the view shows.
    QString shownPage_;
};

// "qrc:/Orvane/Root/AppRoot.qml".
QUrl appRootUrl();

// Makes the root view over the locator inside the window's content: the
// theme that follows ServiceLocator::themeMode, the title and the gate.
// Returns the root item (owned by the window's content item), or nullptr
// when it cannot be made; errors are printed.
QQuickItem* showAppRoot(QQmlEngine& engine, QQuickWindow* window, ServiceLocator& locator, StartupGate* gate);
// The same before there is a locator (the database error screen); the theme
// is then the light one.
QQuickItem* showAppRoot(QQmlEngine& engine, QQuickWindow* window, QObject* locator, StartupGate* gate);

// The whole start for the host: startApp with the root shown in the window
// and the screens given their view models (launch_app.cpp, module
// orvane_screens_launch).
// Keeps what runs until the process ends.
void launchApp(QQmlEngine& engine, QQuickWindow* window);

}  // namespace orv
