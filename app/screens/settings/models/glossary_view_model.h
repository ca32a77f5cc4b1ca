#pragma once

#include "app/database/app_database.h"
#include "app/screens/shared/models/row_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

class GlossaryStore;

// One row of the glossary list.
struct GlossaryListRow {
    QString id;
    QString term;
    QString misreads;  // the stored text, for the edit dialog
    QString memo;
    bool enabled = true;
    QString subtitle;
    bool operator==(const GlossaryListRow&) const = default;
};

// The glossary dialog: the terms that pass the search, the count line, and
// the add, edit, paste, switch and delete actions; every change ends with a
// rebuild of the running meeting's hot words.
class GlossaryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the glossary view model.")
    // Rows: id, term, misreads, memo, enabled, subtitle.
    Q_PROPERTY(orv::RowListModel* terms READ termsModel CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    // The store holds no term at all (not: none passes the search).
    Q_PROPERTY(bool storeEmpty READ storeEmpty NOTIFY changed)
    // The settings page's glossary row.
    Q_PROPERTY(QString summary READ summary NOTIFY changed)

public:
    using Refresh = std::function<QCoro::Task<void>()>;
    static constexpr int kBoostLimit = 500;

    GlossaryViewModel(GlossaryStore& store, std::shared_ptr<SqlWatch<std::vector<GlossaryTermRow>>> watch,
                      Refresh refresh, QObject* parent = nullptr);
    ~GlossaryViewModel() override;

    RowListModel* termsModel() const { return rows_; }
    const QVector<GlossaryListRow>& shownRows() const { return rows_->rows(); }
    // Every stored term as last delivered.
    const std::vector<GlossaryTermRow>& terms() const { return all_; }
    QString searchText() const { return search_; }
    void setSearchText(const QString& text);
    QString countText() const;
    bool storeEmpty() const { return all_.empty(); }
    QString summary() const;

    // The stored misreads text as the forms shown and saved: split at commas
    // and line breaks, trimmed, without empty or repeated items (and without
    // the term itself when given).
    static QStringList splitForms(const QString& text, const QString& term = {});
    Q_INVOKABLE bool isBlank(const QString& text) const { return text.trimmed().isEmpty(); }

    // The term dialog's result; id empty for a new term.
    Q_INVOKABLE void saveTerm(const QString& id, const QString& term, const QString& misreads, const QString& memo);
    Q_INVOKABLE void pasteTerms(const QString& text);
    Q_INVOKABLE void toggleTerm(const QString& id, bool enabled);
    Q_INVOKABLE void removeTerm(const QString& id);

    QCoro::Task<void> savingTerm(QString id, QString term, QString misreads, QString memo);
    QCoro::Task<void> pastingTerms(QString text);
    QCoro::Task<void> togglingTerm(QString id, bool enabled);
    QCoro::Task<void> removingTerm(QString id);

Q_SIGNALS:
    void changed();
    void message(const QString& text);

private:
    void onTerms(const std::vector<GlossaryTermRow>& rows);
    void rebuild();
    QCoro::Task<void> refreshHotwords();
    // Awaits a store change, then rebuilds the live hot words.
    QCoro::Task<void> thenRefresh(QCoro::Task<void> change);

    GlossaryStore& store_;
    std::shared_ptr<SqlWatch<std::vector<GlossaryTermRow>>> watch_;
    Refresh refresh_;
    std::vector<GlossaryTermRow> all_;
    bool delivered_ = false;
    QString search_;
    RowsModel<GlossaryListRow>* rows_;
};

}  // namespace orv
