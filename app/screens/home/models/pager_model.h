#pragma once

#include "app/screens/shared/models/row_list_model.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orv {

// The page buttons of a pager: indices counted from 0, -1 for a gap.
QVector<int> pagerItems(int page, int pageCount);

// The page-number bar under a paged list. It keeps no choice of its own: a
// press asks the owner through `pageChanged`, and the owner sets `page`.
class PagerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The paged list owns its pager.")
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(int pageCount READ pageCount WRITE setPageCount NOTIFY changed)
    // Rows: gap, page, key ("pager-<page>", empty for a gap), label, current,
    // selectable (the entry's `enabled`).
    Q_PROPERTY(orv::RowListModel* items READ items CONSTANT)
    Q_PROPERTY(bool prevEnabled READ prevEnabled NOTIFY changed)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)

public:
    // One entry of the page list: a gap ("…") or a page button.
    struct Item {
        bool gap = false;
        int index = -1;  // counted from 0; -1 for a gap
        QString label;   // index + 1, or "…"
        bool current = false;
        bool enabled = false;
        bool operator==(const Item&) const = default;
    };

    explicit PagerModel(QObject* parent = nullptr);

    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    // The page is kept within 0 … pageCount − 1; the count is at least 1.
    void setPage(int page);
    void setPageCount(int pageCount);

    QVector<Item> entries() const;
    RowListModel* items() const { return m_items; }
    bool prevEnabled() const { return m_page >= 1; }
    bool nextEnabled() const { return m_page < m_pageCount - 1; }

    // Ask for page `index`; the current page and pages out of range are ignored.
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void prev();
    Q_INVOKABLE void next();

Q_SIGNALS:
    void changed();
    // The page the user asked for.
    void pageChanged(int page);

private:
    void announce();

    int m_page = 0;
    int m_pageCount = 1;
    RowsModel<Item>* m_items;
};

}  // namespace orv
