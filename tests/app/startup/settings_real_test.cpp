// The settings family in the real main window: the app library's own
// services on a temporary HOME, the real screen models and root. Only the
// start-up stage is moved by hand, to "ready", since no language model runs.

#include "app/database/app_database.h"
#include "app/database/settings_store.h"
#include "app/export/share_contacts_store.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/settings/models/settings_screens.h"
#include "app/speech/glossary_store.h"
#include "app/startup/service_locator.h"
#include "app/startup/startup_gate.h"
#include "app/startup/wiring_screens.h"
#include "app/startup/wiring_screens_settings.h"
#include "tests/app/startup/main_window_harness.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// The open panel's answer.
QCoro::Task<QStringList> answered(QStringList paths)
{
    co_return paths;
}

class SettingsRealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each case runs in its own process (ctest), so the environment is ours.
        useHome(home.path());
        paths = AppPaths(home.path() + QStringLiteral("/support"));
        runTask(paths.ensureDirectories({}));
        auto db = std::make_shared<AppDatabase>(paths.databaseFile());
        locator = std::make_unique<ServiceLocator>(
            ServiceLocator::Deps{paths, db, std::nullopt, {}, nullptr, [](const QString&) {}, nullptr});
        harness.show(*locator, QSize(1280, 900));
    }
    void TearDown() override { runTask(locator->disposeOnce()); }

    QQuickItem* find(const QString& name) { return findVisible(window.contentItem(), name); }
    bool click(const QString& name)
    {
        QQuickItem* item = find(name);
        if (!item)
            return false;
        clickCenter(&window, item);
        return true;
    }
    QString textOf(const QString& name)
    {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("(missing)");
    }
    // Scrolls the settings body so the item is in view.
    void bringIntoView(const QString& name)
    {
        QQuickItem* item = find(name);
        QQuickItem* body = find(QStringLiteral("settings-body"));
        ASSERT_TRUE(item && body);
        const QPointF at = item->mapToItem(body->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
        body->setProperty("contentY", std::max(0.0, at.y() - 200));
        QTest::qWait(50);
    }
    AppSettings stored() { return runTask(locator->settings().load()); }
    // With ORVANE_SCREENSHOT_DIR set, the window as it is now.
    void screenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(300);
        window.grabWindow().save(dir + QStringLiteral("/") + name + QStringLiteral(".png"));
    }

    // What a real screen paints: the settings page's background and the
    // text of its header, the window behind them and the controls' palette.
    struct Painted {
        QColor page, title, subtitle, window, controls;
    };
    Painted painted()
    {
        auto colour = [&](const QString& name) {
            QQuickItem* item = find(name);
            return item ? item->property("color").value<QColor>() : QColor();
        };
        return {colour(QStringLiteral("settings-page")), colour(QStringLiteral("page-title")),
                colour(QStringLiteral("page-subtitle")), window.color(), QGuiApplication::palette().color(QPalette::Window)};
    }
    static Painted paintedBy(const AppTheme& t)
    {
        return {t.surfaceContainer, t.onSurface, t.onSurfaceVariant, t.background, t.background};
    }
    static bool same(const Painted& a, const Painted& b)
    {
        return a.page == b.page && a.title == b.title && a.subtitle == b.subtitle && a.window == b.window
            && a.controls == b.controls;
    }
    void openSettings()
    {
        ASSERT_TRUE(click(QStringLiteral("nav-settings")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("settings-body")) != nullptr; }));
    }
    // Picks a 화면 모드 entry as the dropdown does when the user chooses it.
    void chooseAppearance(int index)
    {
        QQuickItem* box = find(QStringLiteral("appearance"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index)));
    }

    QTemporaryDir home;
    AppPaths paths{QString()};
    std::unique_ptr<ServiceLocator> locator;
    // The locator of the run before a restart, kept until its window is gone.
    std::unique_ptr<ServiceLocator> earlier;
    MainWindowHarness harness;
    std::unique_ptr<MainWindowHarness> restarted;
    QQuickWindow& window = harness.window;
    ScreenModels*& models = harness.models;
};

TEST_F(SettingsRealTest, TheSettingsSectionShowsThePageOverTheRealStore)
{
    ASSERT_NE(models->settingsScreens(), nullptr);
    ASSERT_TRUE(click(QStringLiteral("nav-settings")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("settings-body")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("temperature-value")), QStringLiteral("0.40"));
    EXPECT_EQ(textOf(QStringLiteral("top-k-value")), QStringLiteral("40"));
    // No language model is installed on the fresh HOME.
    EXPECT_EQ(find(QStringLiteral("model-select"))->property("displayText").toString(), QStringLiteral("설치된 모델 없음"));
    // This build names no model server: whisper recognises, and its model is offered.
    EXPECT_EQ(textOf(QStringLiteral("asr-engine-text")), QStringLiteral("Whisper"));
    ASSERT_TRUE(find(QStringLiteral("whisper-model")));
    // The catalog's 574,041,195 bytes in the unit the space message uses too.
    EXPECT_TRUE(find(QStringLiteral("whisper-model"))->property("description").toString().contains(QStringLiteral("· 574MB ·")))
        << find(QStringLiteral("whisper-model"))->property("description").toString().toStdString();
    EXPECT_TRUE(find(QStringLiteral("whisper-download")));
    EXPECT_FALSE(find(QStringLiteral("vq-download")));
    EXPECT_TRUE(find(QStringLiteral("vq-import")));
    // Without a backend neither the account nor the cloud sync is offered.
    EXPECT_EQ(models->settingsScreens()->account(), nullptr);
    EXPECT_FALSE(find(QStringLiteral("account-section")));
    EXPECT_FALSE(find(QStringLiteral("section-account"))->property("active").toBool());
    bringIntoView(QStringLiteral("whisper-model"));
    screenshot(QStringLiteral("real-settings-voice-engine"));
    // The 화면 모드 list, open.
    bringIntoView(QStringLiteral("appearance"));
    QObject* popup = find(QStringLiteral("appearance"))->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
    screenshot(QStringLiteral("real-settings-appearance-open"));
    QMetaObject::invokeMethod(popup, "close");
    ASSERT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));

    // A switch stores through the locator's settings store.
    bringIntoView(QStringLiteral("graph-retrieval"));
    ASSERT_TRUE(click(QStringLiteral("graph-retrieval")));
    ASSERT_TRUE(waitUntil([&] { return !stored().graphRetrieval(); }));

    // The cache button empties the cache and keeps the embedding model.
    QDir().mkpath(paths.embeddingModelDir());
    QFile keep(paths.embeddingModelDir() + QStringLiteral("/model.gguf"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    QFile drop(paths.modelCacheDir() + QStringLiteral("/compiled.bin"));
    ASSERT_TRUE(drop.open(QIODevice::WriteOnly));
    drop.close();
    bringIntoView(QStringLiteral("clear-cache"));
    ASSERT_TRUE(click(QStringLiteral("clear-cache")));
    ASSERT_TRUE(waitUntil([&] {
        return textOf(QStringLiteral("settings-snack-text")) == QStringLiteral("캐시를 비웠습니다. 다음 로드는 느릴 수 있습니다.");
    }));
    EXPECT_TRUE(QFileInfo::exists(paths.embeddingModelDir() + QStringLiteral("/model.gguf")));
    EXPECT_FALSE(QFileInfo::exists(paths.modelCacheDir() + QStringLiteral("/compiled.bin")));
}

TEST_F(SettingsRealTest, AFileThatIsNoPackIsRefusedAndKeepsTheInstalledPack)
{
    const QString pack = paths.speechModelsDir() + QStringLiteral("/engine.tpk");
    QDir().mkpath(paths.speechModelsDir());
    QFile old(pack);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the installed pack");
    old.close();
    QFile wrong(home.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(wrong.open(QIODevice::WriteOnly));
    wrong.write("meeting notes, not a pack");
    wrong.close();
    // The page's install over the locator's services, the panel answering with the file.
    const QString picked = wrong.fileName();
    auto services = settingsServicesOf(*locator, [picked] { return answered(QStringList{picked}); });
    SettingsViewModel vm(locator->settings(), *services);
    QStringList messages;
    QObject::connect(&vm, &SettingsViewModel::message, [&](const QString& m) { messages << m; });
    runTask(vm.installingEngineFromFile());
    EXPECT_EQ(messages, QStringList{QStringLiteral("설치 실패: 음성 엔진 팩이 아닙니다")});
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the installed pack"));
    EXPECT_FALSE(services->canDownloadPack());
}

TEST_F(SettingsRealTest, TheGlossaryAndStorageFollowTheRealStores)
{
    auto* screens = models->settingsScreens();
    runTask(locator->services().get<GlossaryStore>()->saveTerm({}, QStringLiteral("HBM3E")));
    ASSERT_TRUE(waitUntil([&] { return screens->glossary()->summary() == QStringLiteral("1개: HBM3E"); }));
    EXPECT_FALSE(screens->settings()->recognitionInstalled());
    EXPECT_EQ(screens->storage()->countText(), QStringLiteral("노트 0개"));
}

TEST_F(SettingsRealTest, TheSupportAndContactsPagesAndTheStorageCardShowRealValues)
{
    EXPECT_TRUE(waitUntil([&] { return textOf(QStringLiteral("storage-text")).contains(QStringLiteral("0KB")); }));
    ASSERT_TRUE(click(QStringLiteral("nav-support")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("support-version")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("support-version")), QStringLiteral("Orvane 1.0.0"));
    const QString diagnostics = runTask(models->settingsScreens()->support()->diagnosticsText());
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("LLM: 없음 (unloaded)")));
    EXPECT_TRUE(diagnostics.endsWith(QStringLiteral("데이터 폴더: ") + paths.supportDir()));
    // The licence page lists every notice the app ships, each with its text.
    {
        QQuickItem* item = find(QStringLiteral("support-licenses"));
        QQuickItem* body = find(QStringLiteral("support-body"));
        ASSERT_TRUE(item && body);
        const QPointF at = item->mapToItem(body->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
        body->setProperty("contentY", std::max(0.0, at.y() - 200));
        QTest::qWait(50);
    }
    ASSERT_TRUE(click(QStringLiteral("support-licenses")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("license-name-0")) != nullptr; }));
    const QVariantList shipped = models->settingsScreens()->support()->licenses();
    ASSERT_FALSE(shipped.isEmpty());
    EXPECT_EQ(textOf(QStringLiteral("license-name-0")), shipped.front().toMap().value(QStringLiteral("name")).toString());
    EXPECT_FALSE(textOf(QStringLiteral("license-text-0")).isEmpty());
    screenshot(QStringLiteral("licence-page"));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("license-name-0")) == nullptr; }));

    ASSERT_TRUE(click(QStringLiteral("nav-contacts")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("contacts-empty")) != nullptr; }));
    runTask(locator->shareContacts().save(QStringLiteral("h@example.com"), QStringLiteral("오하린"), {}));
    ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("contacts-count")) == QStringLiteral("1명"); }));
    screenshot(QStringLiteral("real-contacts-and-storage-card"));
}

TEST_F(SettingsRealTest, ChoosingDarkPaintsTheRealScreensDarkAtOnceAndTheNextStartOpensDark)
{
    Themes* themes = Themes::instance();
    openSettings();
    EXPECT_TRUE(same(painted(), paintedBy(*themes->light())));
    screenshot(QStringLiteral("theme-settings-light"));

    chooseAppearance(1);  // 어둡게
    // At once: before the save has finished and without another frame.
    EXPECT_TRUE(same(painted(), paintedBy(*themes->dark())));
    EXPECT_NE(paintedBy(*themes->dark()).page, paintedBy(*themes->light()).page);
    ASSERT_TRUE(waitUntil([&] { return stored().appearance() == QLatin1String("dark"); }));
    screenshot(QStringLiteral("theme-settings-dark"));
    // The row's description tells of the mode chosen, not always of light.
    QQuickItem* row = find(QStringLiteral("appearance-row"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        return row->property("description").toString() == QStringLiteral("어둡게는 어두운 배경과 주황 키 컬러입니다.");
    })) << row->property("description").toString().toStdString();

    // The next start: a fresh theme, a new locator over the stored settings.
    themes->setMode(QStringLiteral("light"));
    ASSERT_TRUE(same(painted(), paintedBy(*themes->light())));
    runTask(locator->disposeOnce());
    earlier = std::move(locator);
    window.hide();
    auto db = std::make_shared<AppDatabase>(paths.databaseFile());
    locator = std::make_unique<ServiceLocator>(
        ServiceLocator::Deps{paths, db, std::nullopt, {}, nullptr, [](const QString&) {}, nullptr});
    restarted = std::make_unique<MainWindowHarness>();
    restarted->show(*locator, QSize(1280, 900));
    ASSERT_TRUE(waitUntil([&] { return themes->isDark(); }));
    EXPECT_EQ(locator->themeMode(), QStringLiteral("dark"));
    EXPECT_EQ(restarted->window.color(), themes->dark()->background);
    EXPECT_EQ(restarted->screen->property("color").value<QColor>(), themes->dark()->surface);
}

// A settings portal on a private session bus: the appearance group's
// colour scheme.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakeSettingsPortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    uint scheme = 1;  // prefer dark

    // What the real portal sends when the desktop's scheme changes: the
    // value is a variant ("ssv"), with `wrapped` one inside another as some
    // portals' Read answers.
    bool announce(uint value, bool wrapped = false)
    {
        scheme = value;
        QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(value)));
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << (wrapped ? QVariant::fromValue(QDBusVariant(inner)) : inner);
        return bus_.send(signal);
    }

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& group, const QString& key)
    {
        return group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")
            ? QDBusVariant(QVariant(scheme))
            : QDBusVariant(QVariant(0u));
    }

private:
    QDBusConnection bus_;
};

// The session bus of this test process is a private one with the portal.
class SettingsRealSystemThemeTest : public SettingsRealTest {
protected:
    void SetUp() override
    {
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--address=unix:dir=") + QDir::tempPath()});
        ASSERT_TRUE(bus.waitForStarted(5000)) << "dbus-daemon not found (Debian package \"dbus-daemon\")";
        QDeadlineTimer deadline(10000);
        while (!bus.canReadLine() && !deadline.hasExpired())
            bus.waitForReadyRead(100);
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
        ASSERT_TRUE(service.isConnected());
        portalBus = service;
        portal = std::make_unique<FakeSettingsPortal>(service);
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal.get(),
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        SettingsRealTest::SetUp();
    }
    void TearDown() override
    {
        SettingsRealTest::TearDown();
        bus.kill();
        bus.waitForFinished(5000);
    }

    QProcess bus;
    QDBusConnection portalBus{QString()};
    std::unique_ptr<FakeSettingsPortal> portal;
};

TEST_F(SettingsRealSystemThemeTest, SystemFollowsTheDesktopsColourScheme)
{
    Themes* themes = Themes::instance();
    openSettings();
    // The portal prefers dark, but the mode is still light.
    EXPECT_TRUE(same(painted(), paintedBy(*themes->light())));
    ASSERT_TRUE(waitUntil([&] { return themes->systemDark(); }));
    EXPECT_TRUE(same(painted(), paintedBy(*themes->light())));

    chooseAppearance(2);  // 시스템 설정 따르기
    EXPECT_TRUE(same(painted(), paintedBy(*themes->dark())));
    ASSERT_TRUE(waitUntil([&] { return stored().appearance() == QLatin1String("system"); }));

    screenshot(QStringLiteral("theme-system-dark"));
}

TEST_F(SettingsRealSystemThemeTest, SystemFollowsAChangeOfTheDesktopsSchemeWhileRunning)
{
    Themes* themes = Themes::instance();
    openSettings();
    ASSERT_TRUE(waitUntil([&] { return themes->systemDark(); }));
    chooseAppearance(2);  // 시스템 설정 따르기
    ASSERT_TRUE(waitUntil([&] { return stored().appearance() == QLatin1String("system"); }));
    ASSERT_TRUE(same(painted(), paintedBy(*themes->dark())));

    // 0 is no preference and 2 prefers light: both are light; 1 is dark.
    const struct {
        uint scheme;
        bool wrapped, dark;
    } changes[] = {{0, false, false}, {1, false, true}, {2, false, false}, {1, true, true}, {0, true, false}};
    for (const auto& change : changes) {
        SCOPED_TRACE(testing::Message() << change.scheme << (change.wrapped ? " wrapped" : ""));
        ASSERT_TRUE(portal->announce(change.scheme, change.wrapped));
        const AppTheme& expected = change.dark ? *themes->dark() : *themes->light();
        EXPECT_TRUE(waitUntil([&] { return same(painted(), paintedBy(expected)); }));
        EXPECT_EQ(themes->isDark(), change.dark);
    }
    // A change of another setting leaves the scheme alone.
    ASSERT_TRUE(portal->announce(1));
    ASSERT_TRUE(waitUntil([&] { return same(painted(), paintedBy(*themes->dark())); }));
    QDBusMessage other = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                    QStringLiteral("org.freedesktop.portal.Settings"),
                                                    QStringLiteral("SettingChanged"));
    other << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
          << QVariant::fromValue(QDBusVariant(QVariant(0u)));
    ASSERT_TRUE(portalBus.send(other));
    QTest::qWait(200);
    EXPECT_TRUE(same(painted(), paintedBy(*themes->dark())));
    // The stored mode stays "system": the desktop's scheme is not a choice.
    EXPECT_EQ(stored().appearance(), QStringLiteral("system"));
}

}  // namespace
}  // namespace orv::test

#include "settings_real_test.moc"
