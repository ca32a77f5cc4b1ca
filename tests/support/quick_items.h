#pragma once

// Finding and pressing items of a running Qt Quick scene, for the tests that
// drive real windows by objectName.

#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

namespace orv::test {

// The first visible item of that name in the tree (an item inside a hidden
// one is not visible either).
inline QQuickItem* findVisible(QQuickItem* from, const QString& name)
{
    if (!from || !from->isVisible())
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* hit = findVisible(child, name))
            return hit;
    return nullptr;
}

// The page the start-up gate shows now.
inline QQuickItem* currentScreen(QQuickItem* root)
{
    auto* view = root ? root->findChild<QQuickItem*>(QStringLiteral("gateView")) : nullptr;
    return view ? view->property("current").value<QQuickItem*>() : nullptr;
}

// A left click in the middle of an item, as the user would press it.
inline void clickCenter(QWindow* window, QQuickItem* item)
{
    const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, center.toPoint());
}

}  // namespace orv::test
