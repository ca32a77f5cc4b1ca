#pragma once

// Shows one screen file of the Orvane.Screens module in an offscreen window
// with the given initial properties, and finds and clicks items by objectName.

#include "tests/support/quick_items.h"
#include "app/screens/shared/models/icon_font.h"
#include "tests/app/screens/shared/screenshot_theme.h"
#include "tests/support/qml_warnings.h"
#include "tests/support/test_env.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

namespace orv::test {

class ScreenHarness {
public:
    explicit ScreenHarness(int width = 1280, int height = 800)
    {
        m_icons.load(prebuiltDir() + QStringLiteral("/phosphor/src"));
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->rootContext()->setContextProperty(QStringLiteral("Icons"), &m_icons);
        // The shared views' module lives in the resources (qrc:/Orvane/Screens/Shared).
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(width, height);
        useScreenshotTheme(m_view.get());
    }

    // Loads qrc:/Orvane/Screens/<name>.qml; returns its root or null.
    QQuickItem* load(const QString& name, const QVariantMap& properties)
    {
        m_view->setInitialProperties(properties);
        m_view->setSource(QUrl(QStringLiteral("qrc:/Orvane/Screens/") + name + QStringLiteral(".qml")));
        if (m_view->status() != QQuickView::Ready) {
            for (const auto& e : m_view->errors())
                m_errors << e.toString();
            return nullptr;
        }
        m_view->show();
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            m_errors << QStringLiteral("window not exposed");
        return m_view->rootObject();
    }

    QStringList errors() const { return m_errors; }
    QQuickView& view() { return *m_view; }
    QQuickItem* root() { return m_view->rootObject(); }

    // The first visible item of that objectName in the visual tree, open
    // popups included (they live in the window's overlay).
    QQuickItem* find(const QString& name, bool visibleOnly = true)
    {
        return find(m_view->contentItem(), name, visibleOnly);
    }
    static QQuickItem* find(QQuickItem* from, const QString& name, bool visibleOnly)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == name && (!visibleOnly || from->isVisible()))
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* hit = find(child, name, visibleOnly))
                return hit;
        return nullptr;
    }

    bool click(const QString& name)
    {
        QQuickItem* item = find(name);
        if (!item)
            return false;
        clickCenter(m_view.get(), item);
        return true;
    }

    // Renders a frame and lets bindings settle.
    void settle(int ms = 30) { QTest::qWait(ms); }

    bool grab(const QString& path)
    {
        settle(400);
        return m_view->grabWindow().save(path);
    }

private:
    IconFont m_icons;
    std::unique_ptr<QQuickView> m_view;
    QStringList m_errors;
};

}  // namespace orv::test
