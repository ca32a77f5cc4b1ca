/*
 * Shows the glossary as a searchable list and runs its edits against the store. The watch delivers
 * the stored terms to onTerms, and rebuild filters them into rows; the edit actions never alter
 * the list themselves. The invokable methods detach a coroutine that awaits the store and then
 * refreshes the hot words. Since the view model may be destroyed during an await, the coroutines
 * check a QPointer before they touch members again.
 */
#include "app/screens/settings/models/glossary_view_model.h"

#include "app/core/error_text.h"
#include "app/core/task_helpers.h"
#include "app/speech/glossary_store.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>

namespace orv {

GlossaryViewModel::GlossaryViewModel(GlossaryStore& store,
                                     std::shared_ptr<SqlWatch<std::vector<GlossaryTermRow>>> watch, Refresh refresh,
                                     QObject* parent)
    : QObject(parent), store_(store), watch_(std::move(watch)), refresh_(std::move(refresh)),
      rows_(new RowsModel<GlossaryListRow>(
          {{"id", [](const GlossaryListRow& r) { return QVariant(r.id); }},
           {"term", [](const GlossaryListRow& r) { return QVariant(r.term); }},
           {"misreads", [](const GlossaryListRow& r) { return QVariant(r.misreads); }},
           {"memo", [](const GlossaryListRow& r) { return QVariant(r.memo); }},
           {"enabled", [](const GlossaryListRow& r) { return QVariant(r.enabled); }},
           {"subtitle", [](const GlossaryListRow& r) { return QVariant(r.subtitle); }}},
          this))
{
    // The listener holds a guarded pointer, so a delivery after destruction is dropped.
    QPointer<GlossaryViewModel> self(this);
    if (watch_)
        watch_->listen([self](const std::vector<GlossaryTermRow>& rows) {
            if (self)
                self->onTerms(rows);
        });
}

GlossaryViewModel::~GlossaryViewModel()
{
    if (watch_)
        watch_->cancel();
}

// Keeps the first occurrence of each form in order, comparing case-sensitively. With the term
// "API", the text "A P I, API" followed by a line "A P I" gives just "A P I". A CR LF pair yields
// an empty part between the two separators, which is dropped.
QStringList GlossaryViewModel::splitForms(const QString& text, const QString& term)
{
    static const QRegularExpression separators(QStringLiteral("[,\\r\\n]"));
    QStringList out;
    const QString ownTerm = term.trimmed();
    for (const QString& part : text.split(separators)) {
        const QString form = part.trimmed();
        if (form.isEmpty() || out.contains(form) || (!ownTerm.isEmpty() && form == ownTerm))
            continue;
        out << form;
    }
    return out;
}

void GlossaryViewModel::onTerms(const std::vector<GlossaryTermRow>& rows)
{
    all_ = rows;
    delivered_ = true;
    rebuild();
}

void GlossaryViewModel::setSearchText(const QString& text)
{
    if (text == search_)
        return;
    search_ = text;
    rebuild();
}

void GlossaryViewModel::rebuild()
{
    // The query is trimmed and lowercased, so " Api " finds "API"; a blank query lets every term
    // through. Misreads are searched as stored text, not as split forms.
    const QString query = search_.trimmed().toLower();
    QVector<GlossaryListRow> shown;
    for (const GlossaryTermRow& r : all_) {
        if (!query.isEmpty() && !r.term().toLower().contains(query) && !r.misreads().toLower().contains(query))
            continue;
        const QStringList forms = splitForms(r.misreads());
        // Empty parts are left out before joining, so the separator appears only when a term has
        // both forms and a memo.
        QStringList parts;
        if (!forms.isEmpty())
            parts << QStringLiteral("잘못 받아 적는 형태: ") + forms.join(QStringLiteral(", "));
        if (!r.memo().trimmed().isEmpty())
            parts << r.memo();
        shown.push_back({r.id(), r.term(), r.misreads(), r.memo(), r.enabled(), parts.join(QStringLiteral(" · "))});
    }
    rows_->setRows(std::move(shown));
    Q_EMIT changed();
}

QString GlossaryViewModel::countText() const
{
    // Counts all stored terms, not the rows that pass the search. The note on the limit appears
    // from 501 enabled terms; exactly 500 still fit.
    const qsizetype enabled = std::count_if(all_.begin(), all_.end(), [](const GlossaryTermRow& r) { return r.enabled(); });
    QString text = QString::number(all_.size()) + QStringLiteral("개 · 켠 용어 ") + QString::number(enabled)
                   + QStringLiteral("개");
    if (enabled > kBoostLimit)
        text += QStringLiteral(" (앞의 500개만 부스팅)");
    return text;
}

QString GlossaryViewModel::summary() const
{
    // The introduction stands in both before the first delivery and when the store is empty.
    if (!delivered_ || all_.empty())
        return QStringLiteral("사람 이름, 제품명, 약어처럼 회의에 자주 나오는 말을 넣으면 음성 인식이 그 말을 더 잘 알아듣고, "
                              "자주 잘못 받아 적는 형태는 회의가 끝나면 바른 용어로 고칩니다.");
    QStringList first;
    // Lists at most six terms: with 6 stored the list is complete, and with 7 the ellipsis shows
    // that more follow.
    for (size_t i = 0; i < all_.size() && i < 6; ++i)
        first << all_[i].term();
    QString text = QString::number(all_.size()) + QStringLiteral("개: ") + first.join(QStringLiteral(", "));
    if (all_.size() >= 7)
        text += QStringLiteral(" …");
    return text;
}

// A failed refresh is logged and goes no further, because the store change before it has already
// been made and stands.
QCoro::Task<void> GlossaryViewModel::refreshHotwords()
{
    if (!refresh_)
        co_return;
    try {
        auto refreshing = refresh_();
        co_await refreshing;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[glossary] hot-word refresh failed:" << errorTextOf(e);
    }
}

void GlossaryViewModel::saveTerm(const QString& id, const QString& term, const QString& misreads, const QString& memo)
{
    detach(savingTerm(id, term, misreads, memo));
}

// The parameters are values because the coroutine outlives the call that started it, and
// references to the caller's strings could dangle after the first suspension.
QCoro::Task<void> GlossaryViewModel::savingTerm(QString id, QString term, QString misreads, QString memo)
{
    const QString trimmed = term.trimmed();
    if (trimmed.isEmpty())
        co_return;
    QPointer<GlossaryViewModel> self(this);
    std::optional<QString> rowId;
    // A new term starts enabled, while an edited one keeps its current switch, so saving the
    // dialog does not turn a disabled term back on.
    bool enabled = true;
    if (!id.isEmpty()) {
        rowId = id;
        for (const GlossaryTermRow& r : all_)
            if (r.id() == id)
                enabled = r.enabled();
    }
    std::optional<QString> duplicate;
    try {
        // The trimmed term is passed to splitForms too, so a term is never saved as a misreading
        // of itself.
        auto saving = store_.saveTerm(splitForms(misreads, trimmed), trimmed, rowId, memo.trimmed(), enabled);
        co_await saving;
    } catch (const DuplicateGlossaryTermException& e) {
        duplicate = e.message();
    }
    // A duplicate ends here with the exception's text as the message, and the hot words are not
    // refreshed.
    if (duplicate) {
        if (self)
            Q_EMIT self->message(*duplicate);
        co_return;
    }
    if (!self)
        co_return;
    auto refreshing = refreshHotwords();
    co_await refreshing;
}

void GlossaryViewModel::pasteTerms(const QString& text)
{
    detach(pastingTerms(text));
}

QCoro::Task<void> GlossaryViewModel::pastingTerms(QString text)
{
    if (text.trimmed().isEmpty())
        co_return;
    QPointer<GlossaryViewModel> self(this);
    auto importing = store_.importLines(text);
    const int added = co_await importing;
    if (!self)
        co_return;
    auto refreshing = refreshHotwords();
    co_await refreshing;
    // The count is announced only after the refresh, which is a second await, so the pointer needs
    // checking again.
    if (self)
        Q_EMIT self->message(QStringLiteral("용어 ") + QString::number(added) + QStringLiteral("개를 넣었습니다"));
}

void GlossaryViewModel::toggleTerm(const QString& id, bool enabled)
{
    detach(togglingTerm(id, enabled));
}

QCoro::Task<void> GlossaryViewModel::togglingTerm(QString id, bool enabled)
{
    auto changing = thenRefresh(store_.setEnabled(id, enabled));
    co_await changing;
}

// Owns the store task while it runs. If the change throws, the exception leaves here and no
// refresh follows; if the view model has gone meanwhile, the refresh is skipped because it reads a
// member.
QCoro::Task<void> GlossaryViewModel::thenRefresh(QCoro::Task<void> change)
{
    QPointer<GlossaryViewModel> self(this);
    co_await change;
    if (!self)
        co_return;
    auto refreshing = refreshHotwords();
    co_await refreshing;
}

void GlossaryViewModel::removeTerm(const QString& id)
{
    detach(removingTerm(id));
}

QCoro::Task<void> GlossaryViewModel::removingTerm(QString id)
{
    auto changing = thenRefresh(store_.deleteTerm(id));
    co_await changing;
}

}  // namespace orv
