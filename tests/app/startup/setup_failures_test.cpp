// The real first-run setup screen over the locator's own downloader and model
// files: every kind of download and import failure reads in Korean, with a
// cause the user can act on. The downloads go to a loopback server.

#include "app/database/app_database.h"
#include "app/llm/provisioning/file_downloader.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/screens/shared/models/icon_font.h"
#include "app/screens/home/models/model_setup_controller.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"
#include "app/startup/wiring_screens.h"
#include "provisioning_test_support.h"
#include "scripted_http_server.h"
#include "tests/support/quick_items.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Every catalog entry claims this size, and every generated body except the shortened import has
// it. The 24 subtracted elsewhere leaves room for the header bytes, so header plus random data
// comes to 300,000. The import-size case spells the number out in its expected text, so both
// change together.
constexpr qint64 kSize = 300'000;

// The name must equal a catalog id, since the test passes it to select() and also uses it to
// choose the free space and the file to import. An action of "import" presses the import button;
// any other value presses download.
struct Case {
    const char* name;     // the model's id and the screenshot's name
    const char* action;   // "download" or "import"
    const char* expected; // a part of the error text
};

// Builds a locator whose catalog, model files and downloader are supplied by the fixture, so a
// case can steer a failure through the URL, the free space or the picked file. Members are
// destroyed in reverse order, so the server, steps and icons outlive the locator and engine that
// use them.
class SetupFailuresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Whatever the services derive from the environment stays in here.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            saved.emplace_back(name, qgetenv(name));
        useHome(dir.path());
        // The catalog pins this content's digest. Other bodies use the same header and length with
        // a different random seed, so they get past a size check and differ only in SHA-256.
        good = ggufHeaderOnly() + randomBytes(kSize - 24, 5);
        server.setHandler([this](const HttpRequest& r) {
            // The response withholds even its headers, so the client waits until its own 300 ms
            // limit runs out.
            if (r.path.endsWith("/stall.gguf")) {
                HttpResponse stall;
                stall.sendHeaders = false;
                return stall;
            }
            if (r.path.endsWith("/missing.gguf"))
                return HttpResponse::status_(404);
            // Of the right size, but not the file the catalog pins.
            return serveFile(r, ggufHeaderOnly() + randomBytes(kSize - 24, 9));
        });
        // Entries differ only in id and URL; size and digest are shared. It reads good, which must
        // therefore be filled first.
        auto model = [this](const char* id, const QUrl& url) {
            return CatalogModel{QString::fromLatin1(id), QStringLiteral("Gemma 4 E2B (") + QString::fromLatin1(id) + u')',
                                QStringLiteral("2026-10"), 6, url, kSize, sha256Hex(good), ModelKind::llm};
        };
        // The .invalid top-level domain is reserved and never resolves, which gives the no-host
        // case a lookup failure without depending on a real server.
        catalog = std::make_shared<ModelCatalog>(QList<CatalogModel>{
            model("no-host", QUrl(QStringLiteral("http://models.orvane-test.invalid/r/no-host.gguf"))),
            model("timeout", server.url(QStringLiteral("/r/stall.gguf"))),
            model("not-found", server.url(QStringLiteral("/r/missing.gguf"))),
            model("digest", server.url(QStringLiteral("/r/digest.gguf"))),
            model("no-space", server.url(QStringLiteral("/r/space.gguf"))),
            model("import-size", server.url(QStringLiteral("/r/a.gguf"))),
            model("import-digest", server.url(QStringLiteral("/r/b.gguf"))),
            model("import-not-model", server.url(QStringLiteral("/r/c.gguf"))),
        });

        const QString support = dir.path() + QStringLiteral("/support");
        QDir().mkpath(support);
        ServiceRegistry given;
        given.put(catalog);
        // The lambda reads freeBytes at each call instead of capturing its value, so the test can
        // change the free space after the locator has been built.
        given.put(std::make_shared<ModelFiles>(support, [this](const QString&) { return freeBytes; }));
        FileDownloader::Options options;
        // The short delay and time limit keep the failing downloads quick even when they are
        // retried.
        options.retryBaseDelay = std::chrono::milliseconds(10);
        options.retries = 3;
        options.timeLimit = std::chrono::milliseconds(300);
        given.put(std::make_shared<FileDownloader>(options));
        addAppSteps(steps);
        database = std::make_shared<AppDatabase>(support + QStringLiteral("/app.db"));
        locator = std::make_unique<ServiceLocator>(ServiceLocator::Deps{
            AppPaths(support), database, std::nullopt, std::move(given), nullptr, [](const QString&) {}, &steps});

        ASSERT_TRUE(icons.load(prebuiltDir() + QStringLiteral("/phosphor/src")));
        // The name must be in the root context before the screen is created, because its bindings
        // look it up while loading.
        engine.rootContext()->setContextProperty(QStringLiteral("Icons"), &icons);
        engine.addImportPath(QStringLiteral("qrc:/"));
        window.resize(900, 900);
    }
    // Runs in dependency order: the page uses a controller obtained from screens, and screens was
    // built over the locator. The environment comes back last, after the services have been
    // disposed of.
    void TearDown() override
    {
        delete page;
        screens.reset();
        // A failed assertion in SetUp still leads here, possibly before the locator exists.
        if (locator)
            runTask(locator->disposeOnce());
        for (const auto& [name, value] : saved) {
            // qgetenv gives a null array for an unset variable and an empty one for a variable set
            // to nothing, so each returns to its exact former state.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString writePicked(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.path() + u'/' + name;
        writeFile(path, bytes);
        return path;
    }

    void screenshot(const QString& name)
    {
        const QString out = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
        if (!out.isEmpty())
            window.grabWindow().save(out + QStringLiteral("/setup-failure-") + name + QStringLiteral(".png"));
    }

    QTemporaryDir dir;
    std::vector<std::pair<const char*, QByteArray>> saved;
    ScriptedHttpServer server;
    QByteArray good;
    qint64 freeBytes = qint64(1) << 40;
    std::shared_ptr<ModelCatalog> catalog;
    ServiceCatalog steps;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ServiceLocator> locator;
    std::unique_ptr<ScreenModels> screens;
    IconFont icons;
    QQmlEngine engine;
    QQuickWindow window;
    // Has only a visual parent in the window, which does not own it, so TearDown deletes it.
    QQuickItem* page = nullptr;
};

TEST_F(SetupFailuresTest, EveryFailureReadsInKoreanWithWhatToDo)
{
    // Expected texts are matched as substrings. In the no-space case 300,000 bytes is 0.0003 GB,
    // which is why the need reads 0.0GB.
    const Case cases[] = {
        {"no-host", "download", "서버를 찾을 수 없습니다. 인터넷 연결과 DNS 설정을 확인한 뒤 다시 시도하세요."},
        {"timeout", "download", "서버가 응답하지 않아 시간이 초과되었습니다"},
        {"not-found", "download", "서버에 파일이 없습니다 (HTTP 404)"},
        {"digest", "download", "받은 파일이 원본과 다릅니다 (SHA-256 불일치)"},
        {"no-space", "download", "디스크 공간이 부족합니다 (필요: 0.0GB + 여유 0.5GB)"},
        {"import-size", "import", "파일 크기가 선택한 모델과 다릅니다 (필요 300KB (300,000바이트), 이 파일 1KB (1,000바이트))"},
        {"import-digest", "import", "파일 내용이 선택한 모델과 다릅니다 (SHA-256 불일치)"},
        {"import-not-model", "import", "모델 파일이 아닙니다"},
    };
    // Each file breaks one thing: this one keeps the valid header but stops at 1,000 bytes, the
    // next has the right header and size with other content, and the last has the right size but
    // random bytes where the header belongs.
    const QString importSize = writePicked(QStringLiteral("short.gguf"), good.left(1000));
    const QString importDigest = writePicked(QStringLiteral("other.gguf"), ggufHeaderOnly() + randomBytes(kSize - 24, 11));
    const QString importNotModel = writePicked(QStringLiteral("notes.gguf"), randomBytes(kSize, 12));

    screens = std::make_unique<ScreenModels>(*locator);
    ModelSetupController* setup = screens->setupModel();
    ASSERT_NE(setup, nullptr);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Orvane/Screens/SetupScreen.qml")));
    // The controller is passed as an initial property so that it is already set when the page's
    // bindings are first evaluated.
    QObject* made = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(setup)}});
    ASSERT_NE(made, nullptr) << component.errorString().toStdString();
    page = qobject_cast<QQuickItem*>(made);
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ASSERT_TRUE(waitUntil([&] { return setup->startEnabled(); }));
    QQuickItem* start = findVisible(page, QStringLiteral("setup-start"));
    ASSERT_NE(start, nullptr);
    QMetaObject::invokeMethod(start, "clicked");
    ASSERT_TRUE(waitUntil([&] { return setup->stepName() == QLatin1String("select"); }));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        // Set before the button is pressed, and put back to 1 TiB for every other case so that a
        // lack of space cannot mask the failure under test.
        freeBytes = id == QLatin1String("no-space") ? 0 : qint64(1) << 40;
        setup->select(id);
        ASSERT_EQ(setup->selectedId(), id);
        QQuickItem* path = findVisible(page, QStringLiteral("setup-path"));
        ASSERT_NE(path, nullptr);
        QString picked;
        if (id == QLatin1String("import-size"))
            picked = importSize;
        else if (id == QLatin1String("import-digest"))
            picked = importDigest;
        else if (id == QLatin1String("import-not-model"))
            picked = importNotModel;
        // Download cases write an empty string here, so no path from another case stays in the
        // field.
        path->setProperty("text", picked);
        QQuickItem* button = findVisible(page, QString::fromLatin1(qstrcmp(c.action, "import") == 0 ? "setup-import" : "setup-download"));
        ASSERT_NE(button, nullptr);
        QMetaObject::invokeMethod(button, "clicked");
        // Waits for the controller to be idle as well as for a text, with 20 seconds to cover
        // retries.
        ASSERT_TRUE(waitUntil([&] { return !setup->busy() && !setup->errorText().isEmpty(); }, 20'000));
        // The controller's text alone does not prove that the user sees it, so the visible notice
        // must show the same string.
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* notice = findVisible(page, QStringLiteral("setup-error"));
            return notice && notice->property("text").toString() == setup->errorText();
        }));
        const QString error = setup->errorText();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected))) << error.toStdString();
        // The prefix names the operation that failed. The no-space message is exempt from it.
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(qstrcmp(c.action, "import") == 0 ? "가져오기 실패: " : "다운로드 실패: ")
                                     ) || id == QLatin1String("no-space"))
            << error.toStdString();
        // A failure must leave the user on the selection step, which is also what lets the next
        // case start without reopening the screen.
        EXPECT_EQ(setup->stepName(), QStringLiteral("select"));
        QTest::qWait(250);  // the card's height settles
        screenshot(id);
    }
}

}  // namespace
}  // namespace orv::test
