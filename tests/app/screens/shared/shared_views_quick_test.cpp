// The shared page components in a real scene: the header's title takes two
// lines and no more, the sidebar's count badge, and the text styles as the
// screens draw them.

#include "app/screens/shared/models/app_theme.h"
#include "tests/support/wait_until.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace orv::test {
namespace {

// Creates shared components from short QML snippets in a shown window, then reads their properties
// back to check sizes, colours and text. show() adds the imports, sizes the window and hands over
// the item, and child() finds named parts inside it. The fixture owns one item at a time: each
// call to show() deletes the item of the call before, so a pointer from an earlier case must not
// be used afterwards. Expected colours come from the theme in force, not from fixed values.
class SharedViews : public ::testing::Test {
protected:
    void SetUp() override { engine.addImportPath(QStringLiteral("qrc:/")); }
    // The QML, under the window's content item at the given width.
    QQuickItem* show(const QByteArray& qml, qreal width)
    {
        QQmlComponent component(&engine);
        // The imports go in front, so a test passes just the element itself.
        component.setData("import QtQuick\nimport Orvane.Screens.Shared\n" + qml, QUrl());
        QObject* made = component.create();
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value;
        // the null return below carries the failure to the caller's ASSERT.
        EXPECT_NE(made, nullptr) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(made);
        if (!item)
            return nullptr;
        owned.reset(item);
        window.resize(int(width), 400);
        item->setParentItem(window.contentItem());
        // The item does not follow the window's size, so it gets the width itself.
        item->setWidth(width);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return item;
    }
    QQuickItem* child(QQuickItem* from, const char* name)
    {
        return from->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    QQmlEngine engine;
    QQuickWindow window;
    // Declared last, so the item goes before its window and engine.
    std::unique_ptr<QQuickItem> owned;
};

TEST_F(SharedViews, TheHeaderTitleTakesTwoLinesThenEllipsis)
{
    const struct {
        const char* title;
        int lines;
        bool truncated;
    } cases[] = {
        {"짧은 제목", 1, false},
        {"분기 실적 검토와 다음 분기 계획을 함께 정리한 회의", 2, false},
        {"분기 실적 검토와 다음 분기 계획을 함께 정리한 아주 긴 회의의 제목이 세 줄을 넘어 계속 이어지는 경우", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The title is pasted into a QML string literal, so a test title must not hold a double
        // quote or an unescaped backslash.
        QQuickItem* header = show(QByteArray("PageHeader { title: \"") + c.title
                                      + "\"; subtitle: \"메시지 3개\" }",
                                  300);
        ASSERT_TRUE(header);
        QQuickItem* title = child(header, "page-title");
        ASSERT_TRUE(title);
        // Laid out once the row has given the title its width.
        EXPECT_TRUE(waitUntil([&] { return title->width() > 0 && title->width() < 300; }));
        // Wrapping follows once the width is known, so the line count is waited for, not read at
        // once.
        EXPECT_TRUE(waitUntil([&] { return title->property("lineCount").toInt() == c.lines; }))
            << title->property("lineCount").toInt();
        // The second and third titles both show two lines; this flag is what tells a title that
        // fits from one that was cut.
        EXPECT_EQ(title->property("truncated").toBool(), c.truncated);
        EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 18);
        EXPECT_EQ(title->property("font").value<QFont>().weight(), QFont::Bold);
        // Two lines make the bar taller, never cut the subtitle.
        QQuickItem* subtitle = child(header, "page-subtitle");
        // The subtitle may sit several items deep, so its lower edge is turned into the header's
        // coordinates before it is compared with the header's height.
        const qreal bottom = subtitle->mapToItem(header, QPointF(0, subtitle->height())).y();
        EXPECT_LE(bottom, header->height()) << header->height();
        // 52 is the least height; a one-line title must give exactly that, while two lines may add
        // to it.
        EXPECT_GE(header->height(), 52);
        if (c.lines == 1)
            EXPECT_EQ(header->height(), 52);
    }
}

TEST_F(SharedViews, TheCountBadgeIsTheSmallLabelAtElevenMuted)
{
    QQuickItem* badge = show("SidebarCountBadge { text: \"Ctrl+1\" }", 100);
    ASSERT_TRUE(badge);
    const QFont font = badge->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 11);
    EXPECT_NEAR(font.letterSpacing(), 0.5, 0.02);
    const QColor colour = badge->property("color").value<QColor>();
    const QColor muted = Themes::instance()->current()->onSurfaceVariant;
    EXPECT_NEAR(colour.alphaF(), 0.7, 0.01);
    // rgb() leaves out the transparency, so the shade is compared here and the 0.7 opacity apart
    // from it.
    EXPECT_EQ(colour.rgb(), muted.rgb());
}

TEST_F(SharedViews, TextsTakeTheThemeStyleWithItsLineHeight)
{
    const struct {
        const char* style;
        int size;
        QFont::Weight weight;
        double spacing;
        int lineHeight;  // fixed, in pixels; 0: the font's own
    } cases[] = {
        {"headlineSmall", 22, QFont::Bold, -0.2, 0}, {"titleLarge", 18, QFont::Bold, -0.1, 0},
        {"titleMedium", 15, QFont::DemiBold, 0, 0},  {"titleSmall", 13, QFont::DemiBold, 0, 0},
        {"bodyLarge", 14, QFont::Normal, 0, 21},     {"bodyMedium", 13, QFont::Normal, 0, 19},
        {"bodySmall", 12, QFont::Normal, 0, 0},      {"labelLarge", 13, QFont::DemiBold, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        // QML receives the two characters \n in its literal and turns them into a line break, so
        // the text has two lines whatever the width.
        QQuickItem* text = show(QByteArray("AppText { text: \"첫 줄\\n둘째 줄\"; textStyle: \"") + c.style + "\" }", 300);
        ASSERT_TRUE(text);
        const QFont font = text->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), c.size);
        EXPECT_EQ(font.weight(), c.weight);
        EXPECT_NEAR(font.letterSpacing(), c.spacing, 0.02);  // kept in 1/64 px
        if (c.lineHeight > 0) {
            EXPECT_EQ(text->property("lineHeight").toDouble(), c.lineHeight);
            // Two lines at 21 pixels come to 42, at 19 to 38, give or take one for rounding.
            // Styles marked 0 skip both checks, as their height depends on the installed font.
            EXPECT_NEAR(text->implicitHeight(), 2 * c.lineHeight, 1.0);
        }
    }
    // The small body text is muted unless the screen says otherwise.
    QQuickItem* small = show("AppText { textStyle: \"bodySmall\"; text: \"x\" }", 100);
    EXPECT_EQ(small->property("color").value<QColor>(), Themes::instance()->current()->onSurfaceVariant);
}

// Tips carry names and failure texts from notes and documents: a tip holding
// markup shows it as written, whichever view's tooltip it is.
TEST_F(SharedViews, TooltipsShowMarkupAsWritten)
{
    // Single quotes inside the tag keep the tip from ending the double-quoted QML literal it is
    // pasted into.
    const QString tip = QStringLiteral("<b>굵게</b> <img src='file:///nonexistent/t.png'> 끝");
    const struct {
        const char* qml;
    } cases[] = {
        {"AppButton { text: \"저장\"; tooltip: \"%1\" }"},
        {"SpeakerLabel { text: \"화자 1\"; tappable: true; tip: \"%1\" }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qml);
        QQuickItem* item = show(QString::fromUtf8(c.qml).arg(tip).toUtf8(), 300);
        ASSERT_TRUE(item);
        // The popup is an object but not an item, so child(), which looks for items, would not
        // find it.
        auto* popup = item->findChild<QObject*>(QStringLiteral("app-tooltip"));
        ASSERT_TRUE(popup);
        // Opens the tip directly, with no pointer movement or hover delay to simulate.
        popup->setProperty("visible", true);
        auto* text = qvariant_cast<QQuickItem*>(popup->property("contentItem"));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("text").toString(), tip);
        EXPECT_EQ(text->property("textFormat").toInt(), 0);  // Text.PlainText
        // Closed again before the next show() deletes the item it belongs to.
        popup->setProperty("visible", false);
    }
}

}  // namespace
}  // namespace orv::test
