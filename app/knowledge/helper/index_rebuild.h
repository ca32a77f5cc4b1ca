#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace orv {

class AppDatabase;
class KnowledgeEngine;

// MIME type the helper is told for a document's format key.
QString mimeTypeOfFormat(const QString& sourceType);

// Brings the helper's index back in line with the documents the app holds:
// every document that is ready in the app's documents table but unknown to
// the helper (its index was damaged and replaced, deleted, or emptied for a
// new model) is indexed again from its stored text. Runs each time the
// helper becomes ready; one pass at a time.
class IndexRebuild : public QObject {
    Q_OBJECT
    Q_PROPERTY(int done READ done NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
public:
    using Log = std::function<void(const QString&)>;
    IndexRebuild(AppDatabase& db, KnowledgeEngine& engine, Log log);

    // Never fails: a helper that goes away stops the pass (the documents stay
    // as they were and are tried on the next pass), a refused document is
    // marked failed with the helper's reason.
    QCoro::Task<void> run();

    bool running() const { return running_; }
    // Documents indexed again in the current (or last) pass, of how many.
    int done() const { return done_; }
    int total() const { return total_; }

Q_SIGNALS:
    void progressChanged();

private:
    QCoro::Task<void> pass();
    void setProgress(int done, int total);

    AppDatabase& db_;
    KnowledgeEngine& engine_;
    Log log_;
    bool running_ = false;
    int done_ = 0;
    int total_ = 0;
};

} // namespace orv
