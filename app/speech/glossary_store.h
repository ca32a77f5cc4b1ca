#pragma once

// The glossary ("용어 사전") over the table "glossary_terms": its enabled terms
// become hot words, its wrong forms the misread map.

#include "app/core/app_exception.h"
#include "app/database/app_database.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace orv {

// A term saved under an id while another row already holds it.
class DuplicateGlossaryTermException : public AppException {
public:
    explicit DuplicateGlossaryTermException(QString term)
        : AppException(QStringLiteral("이미 있는 용어입니다: ") + term), term_(std::move(term))
    {
    }
    QString typeName() const override { return QStringLiteral("DuplicateGlossaryTermException"); }
    const QString& term() const { return term_; }

private:
    QString term_;
};

class GlossaryStore {
public:
    explicit GlossaryStore(AppDatabase& db) : db_(db) {}

    // Every row, ordered by term.
    QCoro::Task<std::vector<GlossaryTermRow>> allTerms();
    // The same list now and after every change of the table.
    std::shared_ptr<SqlWatch<std::vector<GlossaryTermRow>>> watchTerms();
    // Adds or updates one term and returns its id. An empty term fails with
    // std::invalid_argument "용어가 비었습니다"; a term held by another row with
    // DuplicateGlossaryTermException.
    QCoro::Task<QString> saveTerm(QStringList misreads, QString term, std::optional<QString> id = std::nullopt,
                                  QString memo = {}, bool enabled = true);
    // Adds or extends terms from pasted lines "term | form, form"; how many were added or changed.
    QCoro::Task<int> importLines(QString text);
    QCoro::Task<void> deleteTerm(QString id);
    QCoro::Task<void> setEnabled(QString id, bool enabled);
    QCoro::Task<QStringList> enabledTerms();
    QCoro::Task<QMap<QString, QString>> misreadMap();

private:
    QCoro::Task<std::optional<GlossaryTermRow>> rowWithTerm(QString term);

    AppDatabase& db_;
};

}  // namespace orv
