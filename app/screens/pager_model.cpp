/*
 * Keeps a zero-based page and a page count, and turns them into pager entries. A click only asks:
 * select, prev and next emit pageChanged and leave the page as it is, and it moves when setPage is
 * called.
 */
#include "app/screens/pager_model.h"

#include "app/screens/home_view_model.h"

#include <QVariantMap>
#include <algorithm>

namespace orv {

PagerModel::PagerModel(QObject* parent) : QObject(parent) {}

void PagerModel::setPage(int page)
{
    // The floor of 1 in setPageCount keeps this upper bound from going negative. With 5 pages,
    // page 9 becomes 4.
    page = std::clamp(page, 0, m_pageCount - 1);
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT changed();
}

void PagerModel::setPageCount(int pageCount)
{
    pageCount = std::max(1, pageCount);
    if (pageCount == m_pageCount)
        return;
    m_pageCount = pageCount;
    // Shrinking from 10 pages to 4 while on page 7 moves to page 3, announced by changed alone.
    m_page = std::min(m_page, m_pageCount - 1);
    Q_EMIT changed();
}

QVector<PagerModel::Item> PagerModel::entries() const
{
    QVector<Item> out;
    for (int i : pagerItems(m_page, m_pageCount)) {
        // A negative number marks a gap; its index of -1 is one that select ignores.
        if (i < 0) {
            out.append({true, -1, u"…"_qs, false, false});
            continue;
        }
        out.append({false, i, QString::number(i + 1), i == m_page, i != m_page});
    }
    return out;
}

QVariantList PagerModel::items() const
{
    QVariantList list;
    for (const auto& e : entries())
        list.append(QVariantMap{{u"gap"_qs, e.gap},
                                {u"index"_qs, e.index},
                                {u"key"_qs, e.gap ? QString() : u"pager-"_qs + QString::number(e.index)},
                                {u"label"_qs, e.label},
                                {u"current"_qs, e.current},
                                {u"enabled"_qs, e.enabled}});
    return list;
}

void PagerModel::select(int index)
{
    if (index < 0 || index >= m_pageCount || index == m_page)
        return;
    Q_EMIT pageChanged(index);
}

void PagerModel::prev()
{
    if (prevEnabled())
        Q_EMIT pageChanged(m_page - 1);
}

void PagerModel::next()
{
    if (nextEnabled())
        Q_EMIT pageChanged(m_page + 1);
}

}  // namespace orv
