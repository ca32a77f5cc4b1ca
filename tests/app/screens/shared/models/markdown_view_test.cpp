// The shared Markdown view in a real window against a loopback HTTP server:
// the text the renderer made fetches nothing where the toolkit's own
// Markdown view fetches every image form; and an engine kept offline makes
// no request for any view.

#include "app/screens/shared/models/offline_network.h"
#include "app/screens/shared/models/safe_markdown.h"
#include "tests/app/llm/provisioning/scripted_http_server.h"
#include "tests/support/wait_until.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace orv::test {
namespace {

// Builds each view from QML text inside one exposed window and judges it by the requests that
// reach a local server. The server answers whatever path it is asked for with the same small PNG,
// so paths() is the record of fetches. imageForms() puts the prefix into each address, which lets
// one test run two views side by side and still tell whose request arrived. Properties go in
// through make(), which also keeps the items alive until the fixture ends.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every image form a received note can hold, each under its own path below
// `prefix`.
QString imageForms(const ScriptedHttpServer& server, const QString& prefix)
{
    // With the prefix "/raw/" and the name "inline.png" this gives the server's full address for
    // "/raw/inline.png".
    auto at = [&](const char* name) { return server.url(prefix + QString::fromLatin1(name)).toString(); };
    // The six addresses go in with one arg() call, so a percent sign inside an address is not
    // taken for a later placeholder. %5 and %6 are the definitions that the reference and shortcut
    // forms point to; without them both would stay plain brackets.
    return QStringLiteral("인라인 ![로고](%1)\n\n참조 ![로고][r]\n\n단축 ![shortcut]\n\n중첩 ![a [b] c](%2)\n\n"
                          "원시 <img src=\"%3\">\n\n자동 <%4>\n\n[r]: %5\n[shortcut]: %6\n")
        .arg(at("inline.png"), at("nested.png"), at("raw.png"), at("auto.png"), at("ref.png"), at("shortcut.png"));
}

class MarkdownViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ScriptedHttpServer>([this](const HttpRequest&) {
            HttpResponse r;
            r.headers = {{"Content-Type", "image/png"}};
            r.body = png;
            return r;
        });
        // Lets the QML engine find the Orvane.Screens.Shared module among the compiled-in
        // resources.
        engine.addImportPath(QStringLiteral("qrc:/"));
        window.resize(600, 900);
        window.show();
        // A fatal failure here also skips the test body, so no test goes on to wait for views in a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The properties are set as part of creation, so the item never completes with empty content
    // first. On a QML error the failure is recorded with the component's message and null is
    // returned, which is why callers assert the result.
    QQuickItem* make(const QByteArray& qml, const QVariantMap& properties)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
        EXPECT_TRUE(item) << component.errorString().toStdString();
        if (item) {
            // setParentItem() gives the item a visual parent but no owner, so the list takes
            // ownership.
            items.emplace_back(item);
            item->setParentItem(window.contentItem());
        }
        return item;
    }

    QStringList paths() const
    {
        QStringList out;
        for (const HttpRequest& r : server->requests())
            out << QString::fromUtf8(r.path);
        return out;
    }

    // Declared before the server because the handler reads it: it is built first and destroyed
    // last.
    const QByteArray png = pngBytes();
    std::unique_ptr<ScriptedHttpServer> server;
    QQmlEngine engine;
    QQuickWindow window;
    // Declared last so that the items are destroyed before the window they sit in and the engine
    // that made them.
    std::vector<std::unique_ptr<QQuickItem>> items;
};

TEST_F(MarkdownViewTest, TheRenderedTextFetchesNoneOfTheImagesTheToolkitsMarkdownViewFetches)
{
    // The Markdown is turned into HTML here, before the view exists; the view receives just the
    // finished html property.
    QQuickItem* safe = make("import QtQuick\nimport Orvane.Screens.Shared\nMarkdownView { width: 560 }",
                            {{QStringLiteral("html"), safeMarkdownHtml(imageForms(*server, QStringLiteral("/safe/")),
                                                                       MarkdownLook::article)}});
    ASSERT_TRUE(safe);
    // The toolkit's own Markdown view over the same text: the path a note
    // used to take.
    QQuickItem* raw = make("import QtQuick\nTextEdit { width: 560; y: 450; textFormat: TextEdit.MarkdownText }",
                           {{QStringLiteral("text"), imageForms(*server, QStringLiteral("/raw/"))}});
    ASSERT_TRUE(raw);
    // Proof that this window fetches what its text names.
    EXPECT_TRUE(waitUntil([&] {
        // Four of the six addresses are awaited. The raw tag and the autolink are left out, so the
        // test does not depend on how the toolkit treats them.
        return paths().contains(QStringLiteral("/raw/shortcut.png")) && paths().contains(QStringLiteral("/raw/nested.png"))
            && paths().contains(QStringLiteral("/raw/ref.png")) && paths().contains(QStringLiteral("/raw/inline.png"));
    }, 10000)) << paths().join(u' ').toStdString();
    // Leaves time for a straggling request. The view under test was created before the raw one, so
    // it has had at least as long to ask.
    QTest::qWait(200);
    for (const QString& path : paths())
        EXPECT_FALSE(path.startsWith(QLatin1String("/safe/"))) << path.toStdString();

    QString shown;
    // Called by name because the item is known here just as a QQuickItem; the range from 0 to
    // length covers the whole text without its markup.
    QMetaObject::invokeMethod(safe, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                              Q_ARG(int, safe->property("length").toInt()));
    // Images leave their alternative text behind, nested brackets included, while the raw tag and
    // the autolinked address stay readable as letters.
    for (const char* text : {"인라인 로고", "참조 로고", "단축 shortcut", "중첩 a [b] c", "원시 <img src=", "/safe/auto.png"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << " in " << shown.toStdString();
}

TEST_F(MarkdownViewTest, AnEngineKeptOfflineMakesNoRequestForAnyView)
{
    // Comes before the item is created, so that its first load already falls under the offline
    // rule.
    keepQmlOffline(engine);
    const QString image = server->url(QStringLiteral("/offline/image.png")).toString();
    const QString rich = QStringLiteral("<p>글 <img src=\"%1\"></p>").arg(server->url(QStringLiteral("/offline/rich.png")).toString());
    // Three different views name an address: an editable rich text, a plain Text element and an
    // Image.
    QQuickItem* item = make("import QtQuick\nItem { property string rich; property url picture\n"
                            "  TextEdit { textFormat: TextEdit.RichText; text: parent.rich; width: 300 }\n"
                            "  Text { y: 200; text: parent.rich }\n"
                            "  Image { objectName: \"picture\"; y: 400; source: parent.picture } }",
                            {{QStringLiteral("rich"), rich}, {QStringLiteral("picture"), QUrl(image)}});
    ASSERT_TRUE(item);
    auto* picture = item->findChild<QQuickItem*>(QStringLiteral("picture"));
    ASSERT_TRUE(picture);
    // Image.Error: the request failed inside the process.
    EXPECT_TRUE(waitUntil([&] { return picture->property("status").toInt() == 3; }));
    // The server answers whoever asks it: a request made beside the views arrives.
    QNetworkAccessManager direct;
    // The caller owns the reply, and being declared after the manager it is deleted first.
    std::unique_ptr<QNetworkReply> control(direct.get(QNetworkRequest(server->url(QStringLiteral("/control")))));
    ASSERT_TRUE(waitUntil([&] { return paths().contains(QStringLiteral("/control")); }, 10000));
    QTest::qWait(200);
    // Comparing the whole list fails on a request from either address above, whichever view made
    // it.
    EXPECT_EQ(paths(), QStringList{QStringLiteral("/control")});
}

}  // namespace
}  // namespace orv::test
