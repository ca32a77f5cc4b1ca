#pragma once

#include "app/database/note_search_hit.h"
#include "app/database/tables.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/screens/shared/models/row_list_model.h"
#include "app/screens/notes/models/search_history_store.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <vector>

namespace orv {

// The library's search field and its drop-down of recent searches.
class NoteSearchBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library screens own the search bar.")
    Q_PROPERTY(QStringList history READ history NOTIFY historyChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY historyChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY historyChanged)
public:
    NoteSearchBarState(std::shared_ptr<SearchHistoryStore> store, NavigationState* navigation,
                       QObject* parent = nullptr);

    QStringList history() const { return m_history; }
    bool saving() const { return m_saving; }
    QString emptyText() const
    {
        return m_saving ? QStringLiteral("최근 검색어가 없습니다") : QStringLiteral("검색어 저장이 꺼져 있습니다");
    }

    Q_INVOKABLE void submit(const QString& query);
    QCoro::Task<void> submitNoteSearch(QString query);
    Q_INVOKABLE void loadHistory();
    QCoro::Task<void> reload();
    Q_INVOKABLE void remove(const QString& term);
    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void toggleSave(bool on);
    // The clear button: an empty field and no search.
    Q_INVOKABLE void clearField();

Q_SIGNALS:
    void historyChanged();
    // The field shows this text, loses the focus and hides the drop-down.
    void submitted(const QString& text);
    void fieldCleared();

private:
    QCoro::Task<void> thenReload(QCoro::Task<void> change);

    std::shared_ptr<SearchHistoryStore> m_store;
    QPointer<NavigationState> m_navigation;
    QStringList m_history;
    bool m_saving = true;
};

// One hit as the tile shows it.
struct SearchHitRow {
    QString id;
    QString title;
    QColor badgeColor;
    QString icon;
    QString snippet;      // plain
    QString snippetHtml;  // with the highlighted matches
    QString where;
    QString folderLabel;
    QString dateLabel;
    QString lengthText;
    qint64 timeMs = -1;  // -1: no matching line
    bool operator==(const SearchHitRow&) const = default;
};
SearchHitRow searchHitRow(const NoteSearchHit& hit, const QString& query, const QString& folderLabel,
                          const QDateTime& now, bool dark = false);

// The results page of one query: searching, failed (with the reason and a
// retry) or done with its hits.
class SearchResultsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library screens own the results.")
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(orv::RowListModel* hits READ hitsModel CONSTANT)
public:
    using Search = std::function<QCoro::Task<std::vector<NoteSearchHit>>(QString)>;
    using Folders = std::function<QCoro::Task<std::vector<NoteFolderRow>>()>;
    using Now = std::function<QDateTime()>;
    SearchResultsState(Search search, Folders folders, NavigationState* navigation, Now now = {},
                       QObject* parent = nullptr);

    QString query() const { return m_query; }
    // "idle", "searching", "failed", "done".
    QString phase() const { return m_phase; }
    QString title() const;
    QString errorText() const { return m_error; }
    RowListModel* hitsModel() const { return m_hits; }
    const QVector<SearchHitRow>& hitRows() const { return m_hits->rows(); }

    // A new query starts a new search; the same one shown again keeps its hits.
    Q_INVOKABLE void show(const QString& query, bool fresh = false);
    Q_INVOKABLE void retry();
    QCoro::Task<void> run();
    Q_INVOKABLE void openHit(const QString& meetingId);
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();

private:
    Search m_search;
    Folders m_folders;
    QPointer<NavigationState> m_navigation;
    Now m_now;
    QString m_query;
    QString m_phase = QStringLiteral("idle");
    QString m_error;
    int m_generation = 0;
    RowsModel<SearchHitRow>* m_hits;
};

}  // namespace orv
