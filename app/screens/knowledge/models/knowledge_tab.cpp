/*
 * Holds the state behind the knowledge tab and turns documents, search hits and engine phases into
 * texts and row maps for the view. Outside updates come in through the set methods, which store
 * the value first and then emit the signals of the properties that depend on it. User actions go
 * out through the callbacks in actions_, and the slow ones run as coroutines that check the model
 * still exists before touching it again. Searches also carry a generation number so that a late
 * reply cannot replace a newer one. Deletion takes two steps, with the document parked in
 * deleting_ until the user answers.
 */
#include "knowledge_tab.h"

#include "knowledge_text.h"

#include "app/core/user_text.h"
#include "app/knowledge/citation_source.h"
#include "app/screens/shared/models/app_theme.h"
#include "app/core/error_text.h"
#include "app/knowledge/knowledge_exceptions.h"

#include <QDebug>
#include <QPointer>
#include <QVariantMap>

namespace orv {

namespace {

DocumentState stateOf(const DocumentListItem& d)
{
    DocumentState s;
    s.status = d.status;
    s.error = d.error;
    // An unknown count stays unset rather than becoming zero, so the text helpers can tell the two
    // apart.
    if (d.chunkCount)
        s.chunkCount = int(*d.chunkCount);
    if (d.pageCount)
        s.pageCount = int(*d.pageCount);
    s.sizeBytes = d.sizeBytes;
    s.sourceType = d.sourceType;
    return s;
}

QString toneName(StatusTone tone)
{
    switch (tone) {
    case StatusTone::success: return QStringLiteral("success");
    case StatusTone::progress: return QStringLiteral("progress");
    case StatusTone::error: return QStringLiteral("error");
    case StatusTone::muted: break;
    }
    return QStringLiteral("muted");
}

// Counts every phase other than the three resting ones as busy, so a newly added phase shows as
// progress without a change here.
bool isBusyPhase(const QString& phase)
{
    return phase != QLatin1String("idle") && phase != QLatin1String("ready") && phase != QLatin1String("error");
}

}  // namespace

KnowledgeTabModel::KnowledgeTabModel(KnowledgeTabActions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), dark_(Themes::instance()->isDark())
{
    connect(Themes::instance(), &Themes::currentChanged, this, [this] { setDarkTheme(Themes::instance()->isDark()); });
}

void KnowledgeTabModel::setDocuments(const std::vector<DocumentListItem>& documents)
{
    std::vector<DocumentListItem> listed;
    for (const auto& d : documents)
        if (d.sourceType != QLatin1String("meeting"))
            listed.push_back(d);
    // Assigning docs_ also marks the tab as loaded: an empty list shows the drop zone, while no
    // list yet does not.
    docs_ = std::move(listed);
    rebuildRows();
    Q_EMIT documentsChanged();
    // The drop zone and the hint depend on whether the list is empty but are bound to viewChanged,
    // so documentsChanged alone would leave them stale.
    Q_EMIT viewChanged();
}

void KnowledgeTabModel::setDarkTheme(bool dark)
{
    dark_ = dark;
    // The rows store finished colour values, so a theme change has to rebuild them. Before the
    // first list there is nothing to rebuild, and rebuildRows needs docs_ to be set.
    if (docs_) {
        rebuildRows();
        Q_EMIT documentsChanged();
    }
}

void KnowledgeTabModel::rebuildRows()
{
    rows_.clear();
    for (const auto& d : *docs_) {
        const DocumentState s = stateOf(d);
        const StatusChip chip = documentStatusChip(d.status);
        QVariantMap row;
        row[QStringLiteral("id")] = d.id;
        row[QStringLiteral("name")] = d.name;
        row[QStringLiteral("sourceType")] = d.sourceType;
        row[QStringLiteral("typeColor")] = documentTypeColor(d.sourceType, dark_).value_or(QString());
        row[QStringLiteral("detail")] = documentDetailText(s);
        row[QStringLiteral("failed")] = d.status == QLatin1String("failed");
        row[QStringLiteral("chipLabel")] = chip.label;
        row[QStringLiteral("chipTone")] = toneName(chip.tone);
        row[QStringLiteral("chipBusy")] = chip.spinner;
        row[QStringLiteral("tooltip")] = documentStatusText(s);
        rows_ << row;
    }
}

QString KnowledgeTabModel::subtitle() const
{
    if (!docs_)
        return {};
    // With five documents of which three are ready this reads "문서 5개 · 검색 가능 3개"; failed and
    // unfinished ones count in the first number only.
    int ready = 0;
    for (const auto& d : *docs_)
        if (d.status == QLatin1String("ready"))
            ++ready;
    return QStringLiteral("문서 %1개 · 검색 가능 %2개").arg(docs_->size()).arg(ready);
}

QString KnowledgeTabModel::hintText() const
{
    // A running or finished search takes precedence over the drag-and-drop hint, even when
    // documents are listed.
    if (searchActive())
        return QStringLiteral("'") + query_ + QStringLiteral("' 검색 결과");
    if (docs_ && !docs_->empty())
        return QStringLiteral("PDF, Markdown, 텍스트, Word, PowerPoint, Excel 파일이나 폴더를 창에 끌어다 놓아도 됩니다.");
    return {};
}

QString KnowledgeTabModel::searchTitle() const
{
    if (searchState_ == QLatin1String("unavailable") || searchState_ == QLatin1String("failed"))
        return QStringLiteral("검색할 수 없습니다");
    if (searchState_ == QLatin1String("empty"))
        return QStringLiteral("검색 결과가 없습니다.");
    return {};
}

QVariantList KnowledgeTabModel::hits() const
{
    QVariantList out;
    for (const auto& h : hits_) {
        QVariantMap row;
        row[QStringLiteral("name")] = h.document.name;
        row[QStringLiteral("sourceType")] = h.document.sourceType;
        row[QStringLiteral("typeColor")] = documentTypeColor(h.document.sourceType, dark_).value_or(QString());
        row[QStringLiteral("snippet")] = h.snippet;
        row[QStringLiteral("score")] = QString::number(h.score, 'f', 2);
        out << row;
    }
    return out;
}

void KnowledgeTabModel::submitSearch(const QString& text)
{
    query_ = text.trimmed();
    // Raised for an empty text too, so clearing the search also discards the reply of one still
    // running. Old hits go at once and do not linger under the new query.
    const int generation = ++generation_;
    hits_.clear();
    searchHint_.clear();
    searchState_ = query_.isEmpty() ? QString() : QStringLiteral("pending");
    Q_EMIT viewChanged();
    Q_EMIT searchChanged();
    if (!query_.isEmpty())
        runSearch(generation, query_);
}

// Collects the outcome in locals and copies it to the members only at the end, so an outdated
// search leaves no trace in the view, whether it succeeded or failed.
QCoro::Task<void> KnowledgeTabModel::runSearch(int generation, QString query)
{
    QPointer<KnowledgeTabModel> self(this);
    QList<DocumentSearchHit> found;
    QString state = QStringLiteral("hits");
    QString hint;
    try {
        if (!actions_.search)
            throw KnowledgeUnavailableException(QStringLiteral("검색을 쓸 수 없습니다"));
        auto searching = actions_.search(query);
        found = co_await searching;
    } catch (const KnowledgeUnavailableException& e) {
        state = QStringLiteral("unavailable");
        hint = QStringLiteral("검색할 수 없습니다: ") + userFailureText(e);
    } catch (...) {
        state = QStringLiteral("failed");
        qWarning().noquote() << "[knowledge] search failed:" << errorTextOf(std::current_exception());
        hint = QStringLiteral("검색 실패: ") + userFailureText(std::current_exception());
    }
    // Tests self before generation_, because the model may have been deleted during the await.
    if (!self || generation != generation_)
        co_return;
    // Only a search that succeeded can become "empty"; a failed one also has no hits but keeps its
    // own state and hint.
    if (state == QLatin1String("hits") && found.isEmpty()) {
        state = QStringLiteral("empty");
        hint = QStringLiteral("다른 말로 바꿔 찾아 보세요.");
    }
    hits_ = found;
    searchState_ = state;
    searchHint_ = hint;
    Q_EMIT searchChanged();
}

void KnowledgeTabModel::openHit(int index)
{
    if (index < 0 || index >= hits_.size())
        return;
    const DocumentSearchHit& hit = hits_.at(index);
    // A source that names a meeting opens as a note, at the time parsed from the snippet's
    // brackets. Without openNote such a hit does nothing; it does not fall through to openPath.
    if (const auto meeting = meetingIdFromSourceUri(hit.document.sourceUri)) {
        if (actions_.openNote)
            actions_.openNote(*meeting, parseBracketTime(hit.snippet));
    } else if (actions_.openPath) {
        actions_.openPath(hit.document.sourceUri);
    }
}

void KnowledgeTabModel::addFiles() { runAdd(); }

QCoro::Task<void> KnowledgeTabModel::runAdd()
{
    QPointer<KnowledgeTabModel> self(this);
    if (!actions_.addFiles) {
        Q_EMIT snack(QStringLiteral("파일을 추가하지 못했습니다: 파일 가져오기를 쓸 수 없습니다"));
        co_return;
    }
    // The report belongs to this tab; it may be gone when the import ends.
    auto adding = actions_.addFiles([self](const QString& text) {
        if (self)
            Q_EMIT self->snack(text);
    });
    // Nothing of the model is used after this await, so no check of self is needed here.
    co_await adding;
}

void KnowledgeTabModel::runMenu(const QString& documentId, const QString& action)
{
    // Delete only parks a copy of the document and lets the dialog ask; the other actions start
    // right away. The copy keeps the dialog's name and id intact if the list is replaced
    // meanwhile. An id not in the list opens no dialog.
    if (action == QLatin1String("delete")) {
        if (!docs_)
            return;
        for (const auto& d : *docs_)
            if (d.id == documentId) {
                deleting_ = d;
                Q_EMIT deleteChanged();
            }
        return;
    }
    runAction(documentId, action);
}

QString KnowledgeTabModel::deleteText() const
{
    if (!deleting_)
        return {};
    return withParticle(QStringLiteral("'") + deleting_->name + QStringLiteral("'"), Particle::object)
           + QStringLiteral(" 지식에서 삭제할까요? 원본 파일은 지워지지 않습니다.");
}

void KnowledgeTabModel::answerDelete(bool yes)
{
    // An answer without an open question is ignored, so a second click cannot delete twice.
    if (!deleting_)
        return;
    // The id is copied out before the reset destroys the item that holds it.
    const QString id = deleting_->id;
    deleting_.reset();
    Q_EMIT deleteChanged();
    if (yes)
        runAction(id, QStringLiteral("delete"));
}

QCoro::Task<void> KnowledgeTabModel::runAction(QString id, QString action)
{
    QPointer<KnowledgeTabModel> self(this);
    QString uri;
    // Resolved before any await, while the list is known to be there. An id that is not listed
    // leaves the path empty, which matters to reveal alone.
    if (docs_)
        for (const auto& d : *docs_)
            if (d.id == id)
                uri = d.sourceUri;
    std::optional<QString> failure;
    try {
        if (action == QLatin1String("reindex") && actions_.reindex) {
            auto running = actions_.reindex(id);
            co_await running;
        } else if (action == QLatin1String("delete") && actions_.deleteDocument) {
            auto running = actions_.deleteDocument(id);
            co_await running;
        } else if (action == QLatin1String("reveal") && actions_.reveal) {
            actions_.reveal(uri);
        }
    } catch (...) {
        // Failures of all three actions end up here and become one snack text. Success says
        // nothing, and neither does an action whose callback is not set.
        failure = QStringLiteral("작업에 실패했습니다: ") + importErrorText(std::current_exception());
    }
    if (self && failure)
        Q_EMIT self->snack(*failure);
}

void KnowledgeTabModel::setMemoryCount(int count)
{
    if (count == memoryCount_)
        return;
    memoryCount_ = count;
    Q_EMIT memoryChanged();
}

QString KnowledgeTabModel::memoryText() const
{
    if (memoryCount_ <= 0)
        return {};
    // Until the engine has run, the notes wait to be indexed: saying they are
    // in the knowledge base would promise answers the chat cannot give.
    if (engine_.phase != QLatin1String("ready"))
        return QStringLiteral("회의 기억: 회의 노트 %1개는 지식 엔진이 준비되면 지식에 들어가 질문하기와 검색에 함께 쓰입니다")
            .arg(memoryCount_);
    return QStringLiteral("회의 기억: 회의 노트 %1개가 지식에 들어 있어 질문하기와 검색에 함께 쓰입니다").arg(memoryCount_);
}

void KnowledgeTabModel::setEngine(const EngineView& engine)
{
    const bool wasReady = engine_.phase == QLatin1String("ready");
    engine_ = engine;
    Q_EMIT engineChanged();
    // The memory line's wording depends only on whether the engine is ready, so moving from one
    // busy phase to another does not signal it.
    if (wasReady != (engine_.phase == QLatin1String("ready")))
        Q_EMIT memoryChanged();
}

QString KnowledgeTabModel::cardText() const
{
    if (waitingForLlm())
        return QStringLiteral("지식 엔진은 LLM 준비 뒤 시작됩니다");
    return engine_.statusText;
}

QString KnowledgeTabModel::cardTone() const
{
    if (engine_.phase == QLatin1String("error"))
        return QStringLiteral("error");
    if (isBusyPhase(engine_.phase))
        return QStringLiteral("progress");
    return QStringLiteral("muted");
}

bool KnowledgeTabModel::cardBusy() const { return isBusyPhase(engine_.phase); }

double KnowledgeTabModel::cardProgress() const
{
    // Only the model download has a measurable share. With 50 of 200 received it is 0.25; a total
    // of zero or less gives 0.0 instead of a division by zero.
    if (engine_.phase != QLatin1String("downloadingModel") || !engine_.download)
        return -1;
    const auto [received, total] = *engine_.download;
    return total > 0 ? double(received) / double(total) : 0.0;
}

bool KnowledgeTabModel::retryVisible() const
{
    // Busy phases hide the button because a start is already under way, and the ready phase has no
    // use for it.
    return engine_.phase == QLatin1String("idle") || engine_.phase == QLatin1String("error");
}

QString KnowledgeTabModel::retryLabel() const
{
    return engine_.phase == QLatin1String("error") ? QStringLiteral("다시 시도") : QStringLiteral("시작");
}

void KnowledgeTabModel::startEngine()
{
    // Repeats the button's conditions so that a call from elsewhere cannot start the engine out of
    // turn. From idle it needs the LLM to be ready; from error it may retry regardless, as
    // waitingForLlm looks at the idle phase only.
    if (retryVisible() && retryEnabled() && actions_.startEngine)
        actions_.startEngine();
}

}  // namespace orv
