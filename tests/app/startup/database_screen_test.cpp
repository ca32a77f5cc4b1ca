// The host's whole start on a temporary HOME whose app.db cannot serve: the
// database error screen shows its problem, the file's place and its two
// actions, never the model's, and its retry lets the start go on.

#include "app/database/app_database.h"
#include "app/startup/startup_gate.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/support/read_only_path.h"
#include "tests/support/wait_until.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtEndian>
#include <gtest/gtest.h>
#include <optional>

namespace orv::test {
namespace {

// Any visible item showing the text.
bool showsText(QQuickItem* from, const QString& text)
{
    if (!from || !from->isVisible())
        return false;
    if (from->property("text").toString() == text)
        return true;
    for (QQuickItem* child : from->childItems())
        if (showsText(child, text))
            return true;
    return false;
}

QQuickItem* currentScreen(QQuickWindow& window)
{
    for (auto* root : window.contentItem()->findChildren<QQuickItem*>(QStringLiteral("appRoot"))) {
        auto* view = root->findChild<QQuickItem*>(QStringLiteral("gateView"));
        auto* screen = view ? view->property("current").value<QQuickItem*>() : nullptr;
        if (screen && root->isVisible())
            return screen;
    }
    return nullptr;
}

QString textOf(QQuickItem* root, const QString& name)
{
    QQuickItem* item = findVisible(root, name);
    return item ? item->property("text").toString() : QString();
}

void click(QQuickWindow& window, QQuickItem* item)
{
    clickCenter(&window, item);
}

void screenshot(QQuickWindow& window, const QString& name)
{
    const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (!out.isEmpty())
        window.grabWindow().save(out + QStringLiteral("/") + name + QStringLiteral(".png"));
}

// Records the folders "폴더 열기" asks the file manager for.
class FolderOpenings : public QObject {
    Q_OBJECT
public:
    FolderOpenings() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderOpenings() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList folders;
public Q_SLOTS:
    void open(const QUrl& url) { folders << url.toLocalFile(); }
};

// A temporary HOME with every XDG folder inside it and the support folder
// holding the given app.db.
struct Home {
    QTemporaryDir dir;
    QString support;
    QString database;
    explicit Home(const QByteArray& appDb)
    {
        const QString h = dir.path();
        qputenv("HOME", h.toUtf8());
        const std::vector<std::pair<const char*, QString>> xdg = {
            {"XDG_DATA_HOME", h + QStringLiteral("/.local/share")}, {"XDG_CONFIG_HOME", h + QStringLiteral("/.config")},
            {"XDG_CACHE_HOME", h + QStringLiteral("/.cache")},      {"XDG_STATE_HOME", h + QStringLiteral("/.local/state")},
            {"XDG_RUNTIME_DIR", h + QStringLiteral("/run")},
        };
        for (const auto& [name, path] : xdg) {
            QDir().mkpath(path);
            qputenv(name, path.toUtf8());
        }
        QFile::setPermissions(h + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        support = h + QStringLiteral("/.local/share/net.kestrin.orvane");
        QDir().mkpath(support);
        database = support + QStringLiteral("/app.db");
        QFile f(database);
        if (f.open(QIODevice::WriteOnly))
            f.write(appDb);
    }
    QByteArray bytes() const
    {
        QFile f(database);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// A real version-12 file, made by the app's own database and closed again.
QByteArray freshDatabase()
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("app.db"));
    {
        AppDatabase db(file);
        runTask(db.query(QStringLiteral("SELECT 1")));
        db.close();
    }
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Case {
    const char* name;
    QByteArray appDb;
    bool readOnly;
    QString title;
};

TEST(DatabaseScreenTest, TheStartShowsTheDatabaseErrorScreenWithItsActions)
{
    const QByteArray fresh = freshDatabase();
    ASSERT_GT(fresh.size(), 8 * 4096);
    // The header and schema stay; the file is cut short. (A file of a newer
    // app opens as it is, so it has no screen here.)
    const QByteArray damaged = fresh.left(fresh.size() - 3 * 4096);
    const Case cases[] = {
        {"damaged", damaged, false, QStringLiteral("데이터베이스 파일이 손상되었습니다")},
        {"read-only", fresh, true, QStringLiteral("데이터베이스 파일에 쓸 수 없습니다")},
    };
    FolderOpenings openings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home home(c.appDb);
        std::optional<ReadOnlyPath> locked;
        if (c.readOnly) {
            locked.emplace(home.database);
            ASSERT_TRUE(locked->effective()) << "cannot make app.db unwritable here";
        }
        const QByteArray before = home.bytes();

        QQmlEngine engine;
        QQuickWindow window;
        window.resize(1280, 820);
        launchApp(engine, &window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QQuickItem* screen = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                screen = currentScreen(window);
                return screen && screen->objectName() == QLatin1String("database-error");
            },
            20000))
            << "screen: " << (currentScreen(window) ? currentScreen(window)->objectName().toStdString() : "none");
        QQuickItem* root = window.contentItem();
        EXPECT_EQ(textOf(screen, QStringLiteral("db-error-title")).toStdString(), c.title.toStdString());
        EXPECT_TRUE(textOf(screen, QStringLiteral("db-error-message")).contains(QStringLiteral("파일은 변경하지 않았습니다.")));
        EXPECT_EQ(textOf(screen, QStringLiteral("db-error-path")), QStringLiteral("파일 위치: ") + home.database);
        QQuickItem* openFolder = findVisible(screen, QStringLiteral("db-open-folder"));
        QQuickItem* retry = findVisible(screen, QStringLiteral("db-retry"));
        ASSERT_NE(openFolder, nullptr);
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(openFolder->property("text").toString(), QStringLiteral("폴더 열기"));
        EXPECT_EQ(retry->property("text").toString(), QStringLiteral("다시 시도"));
        // None of the model's start-up screen, its texts or its actions.
        EXPECT_EQ(findVisible(root, QStringLiteral("init-reselect")), nullptr);
        EXPECT_EQ(findVisible(root, QStringLiteral("init-retry")), nullptr);
        EXPECT_FALSE(showsText(root, QStringLiteral("모델 다시 선택")));
        EXPECT_FALSE(showsText(root, QStringLiteral("모델 확인 실패")));
        screenshot(window, QStringLiteral("database-") + QString::fromLatin1(c.name));

        click(window, openFolder);
        ASSERT_TRUE(waitUntil([&] { return !openings.folders.isEmpty(); }));
        EXPECT_EQ(openings.folders.takeLast(), home.support);

        // Trying again over the same file refuses it again and touches nothing.
        click(window, retry);
        QTest::qWait(200);
        ASSERT_TRUE(waitUntil([&] { return retry->isEnabled(); }));
        EXPECT_EQ(currentScreen(window), screen);
        EXPECT_EQ(home.bytes(), before) << "app.db is byte for byte unchanged";

        if (c.readOnly) {
            // Once the file may be written, the retry lets the start go on to
            // the first-run setup over that very file.
            locked.reset();
            click(window, retry);
            ASSERT_TRUE(waitUntil(
                [&] {
                    QQuickItem* now = currentScreen(window);
                    return now && now->objectName() == QLatin1String("onboarding");
                },
                20000))
                << "screen: " << (currentScreen(window) ? currentScreen(window)->objectName().toStdString() : "none");
            EXPECT_EQ(findVisible(window.contentItem(), QStringLiteral("database-error")), nullptr);
        }
    }
}

}  // namespace
}  // namespace orv::test

#include "database_screen_test.moc"
