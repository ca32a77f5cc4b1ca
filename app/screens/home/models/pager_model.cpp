/*
 * Works out which page buttons a pager shows and relays presses to the owner of the list. The
 * setters clamp their input and, on a real change, rebuild the rows before emitting changed, so
 * listeners see rows that match the page. Presses only emit pageChanged; the bar moves when the
 * owner calls setPage.
 */
#include "app/screens/home/models/pager_model.h"

#include <algorithm>
#include <set>

namespace orv {

QVector<int> pagerItems(int page, int pageCount)
{
    pageCount = std::max(1, pageCount);
    // The set sorts and removes duplicates where the window around the page meets the first or
    // last page. Page 5 of 10 gives 0, 3, 4, 5, 6, 7, 9, and with gaps 0, -1, 3, 4, 5, 6, 7, -1,
    // 9.
    std::set<int> indices{0, pageCount - 1};
    for (int i = page - 2; i <= page + 2; ++i)
        if (i >= 0 && i < pageCount)
            indices.insert(i);
    QVector<int> out;
    int previous = -1;
    for (int i : indices) {
        // A difference of 2 hides a single page, and that too becomes a gap.
        if (previous >= 0 && i - previous >= 2)
            out.append(-1);
        out.append(i);
        previous = i;
    }
    return out;
}

PagerModel::PagerModel(QObject* parent)
    : QObject(parent),
      m_items(new RowsModel<Item>({{"gap", [](const Item& e) { return e.gap; }},
                                   {"page", [](const Item& e) { return e.index; }},
                                   {"key", [](const Item& e) { return e.gap ? QString() : u"pager-"_qs + QString::number(e.index); }},
                                   {"label", [](const Item& e) { return e.label; }},
                                   {"current", [](const Item& e) { return e.current; }},
                                   {"selectable", [](const Item& e) { return e.enabled; }}},
                                  this))
{
    m_items->setRows(entries());
}

void PagerModel::announce()
{
    m_items->setRows(entries());
    Q_EMIT changed();
}

void PagerModel::setPage(int page)
{
    page = std::clamp(page, 0, m_pageCount - 1);
    if (page == m_page)
        return;
    m_page = page;
    announce();
}

void PagerModel::setPageCount(int pageCount)
{
    pageCount = std::max(1, pageCount);
    if (pageCount == m_pageCount)
        return;
    m_pageCount = pageCount;
    // Shrinking pulls the page back into range: page 7 with a new count of 3 becomes page 2. The
    // owner hears of it through changed, not pageChanged.
    m_page = std::min(m_page, m_pageCount - 1);
    announce();
}

QVector<PagerModel::Item> PagerModel::entries() const
{
    QVector<Item> out;
    for (int i : pagerItems(m_page, m_pageCount)) {
        if (i < 0) {
            out.append({true, -1, u"…"_qs, false, false});
            continue;
        }
        out.append({false, i, QString::number(i + 1), i == m_page, i != m_page});
    }
    return out;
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
