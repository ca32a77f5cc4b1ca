#pragma once

#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/knowledge_search_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <functional>
#include <optional>
#include <QtQml/qqmlregistration.h>

namespace orv {

// The knowledge engine as the tab's card and status line read it.
struct EngineView {
    // "idle", "ready", "error" or one of the busy phases.
    QString phase = QStringLiteral("idle");
    QString statusText;
    std::optional<std::pair<qint64, qint64>> download;  // received, total
    bool llmReady = false;
};

// What the tab hands the user's actions to.
struct KnowledgeTabActions {
    std::function<QCoro::Task<QList<DocumentSearchHit>>(QString)> search;
    // "파일 추가": the open panel and the import; reports to the snack bar.
    std::function<QCoro::Task<void>(KnowledgeSearchService::Snack)> addFiles;
    std::function<QCoro::Task<void>(QString)> reindex;
    std::function<QCoro::Task<void>(QString)> deleteDocument;
    std::function<void(QString)> reveal;
    std::function<void(QString)> openPath;
    std::function<void(QString, std::optional<int64_t>)> openNote;
    std::function<void()> startEngine;
};

// The knowledge tab: the documents with their states, the engine card, the
// meeting-memory line and the semantic search.
class KnowledgeTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the knowledge screens.")
    Q_PROPERTY(bool loaded READ loaded NOTIFY documentsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY documentsChanged)
    Q_PROPERTY(QVariantList documents READ documents NOTIFY documentsChanged)
    Q_PROPERTY(bool showDropZone READ showDropZone NOTIFY viewChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY viewChanged)
    Q_PROPERTY(QString query READ query NOTIFY viewChanged)
    Q_PROPERTY(bool searchActive READ searchActive NOTIFY viewChanged)
    Q_PROPERTY(QString searchState READ searchState NOTIFY searchChanged)
    Q_PROPERTY(QString searchTitle READ searchTitle NOTIFY searchChanged)
    Q_PROPERTY(QString searchHint READ searchHint NOTIFY searchChanged)
    Q_PROPERTY(QVariantList hits READ hits NOTIFY searchChanged)
    Q_PROPERTY(bool statusLineVisible READ statusLineVisible NOTIFY engineChanged)
    Q_PROPERTY(QString statusLineText READ statusLineText NOTIFY engineChanged)
    Q_PROPERTY(bool cardVisible READ cardVisible NOTIFY engineChanged)
    Q_PROPERTY(QString cardText READ cardText NOTIFY engineChanged)
    Q_PROPERTY(QString cardTone READ cardTone NOTIFY engineChanged)
    Q_PROPERTY(bool cardBusy READ cardBusy NOTIFY engineChanged)
    Q_PROPERTY(double cardProgress READ cardProgress NOTIFY engineChanged)
    Q_PROPERTY(bool retryVisible READ retryVisible NOTIFY engineChanged)
    Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY engineChanged)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY engineChanged)
    Q_PROPERTY(QString memoryText READ memoryText NOTIFY memoryChanged)
    Q_PROPERTY(QString deleteText READ deleteText NOTIFY deleteChanged)

public:
    explicit KnowledgeTabModel(KnowledgeTabActions actions, QObject* parent = nullptr);

    // The documents stream's latest list (meeting notes are left out here).
    void setDocuments(const std::vector<DocumentListItem>& documents);
    void setMemoryCount(int count);
    void setEngine(const EngineView& engine);
    void setDarkTheme(bool dark);

    bool loaded() const { return docs_.has_value(); }
    QString subtitle() const;
    QVariantList documents() const { return rows_; }
    bool showDropZone() const { return !searchActive() && docs_ && docs_->empty(); }
    QString hintText() const;
    QString query() const { return query_; }
    bool searchActive() const { return !query_.isEmpty(); }
    // "pending", "unavailable", "failed", "empty" or "hits"; empty without a search.
    QString searchState() const { return searchState_; }
    QString searchTitle() const;
    QString searchHint() const { return searchHint_; }
    QVariantList hits() const;
    bool statusLineVisible() const { return engine_.phase == QLatin1String("ready"); }
    QString statusLineText() const { return engine_.statusText; }
    bool cardVisible() const { return !statusLineVisible(); }
    QString cardText() const;
    // "error", "progress" or "muted".
    QString cardTone() const;
    bool cardBusy() const;
    // The download's fraction, or −1 for a spinner without a value.
    double cardProgress() const;
    bool retryVisible() const;
    QString retryLabel() const;
    bool retryEnabled() const { return !waitingForLlm(); }
    QString memoryText() const;
    // The delete dialog's text while it asks; empty otherwise.
    QString deleteText() const;

    Q_INVOKABLE void submitSearch(const QString& text);
    Q_INVOKABLE void clearSearch() { submitSearch(QString()); }
    Q_INVOKABLE void addFiles();
    // "reindex", "reveal" or "delete" (which asks first).
    Q_INVOKABLE void runMenu(const QString& documentId, const QString& action);
    Q_INVOKABLE void answerDelete(bool yes);
    Q_INVOKABLE void openHit(int index);
    Q_INVOKABLE void startEngine();

Q_SIGNALS:
    void documentsChanged();
    void viewChanged();
    void searchChanged();
    void engineChanged();
    void memoryChanged();
    void deleteChanged();
    // A 4-second snack bar.
    void snack(const QString& text);

private:
    bool waitingForLlm() const { return engine_.phase == QLatin1String("idle") && !engine_.llmReady; }
    void rebuildRows();
    QCoro::Task<void> runSearch(int generation, QString query);
    QCoro::Task<void> runAdd();
    QCoro::Task<void> runAction(QString id, QString action);

    KnowledgeTabActions actions_;
    std::optional<std::vector<DocumentListItem>> docs_;
    QVariantList rows_;
    bool dark_ = false;
    QString query_;
    int generation_ = 0;
    QString searchState_;
    QString searchHint_;
    QList<DocumentSearchHit> hits_;
    EngineView engine_;
    int memoryCount_ = 0;
    std::optional<DocumentListItem> deleting_;
};

}  // namespace orv
