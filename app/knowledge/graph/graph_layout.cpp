/*
 * Brings stored vectors, positions, labels and edges in line with the ready documents. run()
 * compares those documents with the stored rows, fetches missing or outdated vectors, and sorts
 * the usable ones by id; that sorted order is the shared index for the vectors, positions,
 * assignments and edge ends. cluster() hands them to computeLayout(), after which run() carries
 * old labels over to the new clusters and writes the result. attemptedVectors_ and lastSignature_
 * live in memory between runs and spare repeated fetches and layouts.
 */
#include "app/knowledge/graph/graph_layout.h"

#include "app/core/job_token.h"
#include "app/knowledge/graph/graph_sources.h"
#include "app/knowledge/graph/knowledge_store.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <map>

namespace orv {

// Works from its argument alone, so cluster() can run it on another thread. Positions and
// assignments come out in input order, one per vector, unusable vectors included.
ClusterOutput computeLayout(const ClusterInput& input)
{
    ClusterOutput out;
    const size_t n = input.vectors.size();
    const size_t d = n ? input.vectors.front().size() : 0;
    std::vector<FloatVector> valid;
    std::vector<int> validIndex;
    std::vector<FloatVector> full;
    full.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Clustering and edges see the finite vectors alone, and validIndex leads back to the
        // input. With inputs 0, 1, 2 and a NaN in 1, valid holds two vectors and validIndex is {0,
        // 2}, so an edge between valid 0 and 1 is reported as 0 to 2.
        if (isFiniteVector(input.vectors[i])) {
            valid.push_back(input.vectors[i]);
            validIndex.push_back(int(i));
            full.push_back(input.vectors[i]);
        } else {
            // The zeros hold the place, so that positions[i] still belongs to input i.
            full.push_back(FloatVector(d, 0.f));
        }
    }
    if (input.refit || !input.cached) {
        // The zero rows are kept out of the fit, where they would shift the mean, unless there is
        // nothing else to fit on.
        out.model = fitPca(valid.empty() ? full : valid, input.cached);
        out.fitted = true;
    } else {
        out.model = *input.cached;
    }
    // -1 means no cluster; it stays for vectors that were not finite.
    out.clustering.assignment.assign(n, -1);
    if (!valid.empty()) {
        const auto prepared = prepareVectors(valid);
        const SimilarityMatrix s = similarityMatrix(prepared);
        for (DocumentEdge e : selectDocumentEdges(valid, s)) {
            e.source = validIndex[size_t(e.source)];
            e.target = validIndex[size_t(e.target)];
            out.edges.push_back(e);
        }
        const Clustering c = clusterDocuments(prepared, s);
        for (size_t i = 0; i < valid.size(); ++i)
            out.clustering.assignment[size_t(validIndex[i])] = c.assignment[i];
        out.clustering.count = c.count;
    }
    for (const auto& v : full)
        out.positions.push_back(projectVector(out.model, v));
    return out;
}

GraphLayout::GraphLayout(GraphDocuments& documents, GraphHelper& helper, KnowledgeStore& store,
                         std::function<void(const QString&)> log)
    : newId([] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }),
      documents_(documents),
      helper_(helper),
      store_(store),
      log_(std::move(log))
{
}

bool GraphLayout::needsRefit(const std::optional<PcaModel>& cached, int n, int d)
{
    // A stored model of another component count is never projected with.
    if (!cached || int(cached->mean.size()) != d || cached->components.size() != 3)
        return true;
    // The document count must move by a tenth of the fitted count, rounded up, and by at least 3.
    // Fitted on 45, the limit is 5, so 40 or 50 documents refit and 49 do not; fitted on 10, the
    // limit is 3.
    const int f = cached->fittedCount;
    return std::abs(n - f) >= std::max(3, int(std::ceil(0.1 * f)));
}

QCoro::Task<ClusterOutput> GraphLayout::cluster(ClusterInput input)
{
    if (int(input.vectors.size()) < kWorkerThreshold)
        co_return computeLayout(input);
    // The input moves into the task, which thus owns its data while this coroutine is suspended.
    QFuture<ClusterOutput> future = QtConcurrent::run([input = std::move(input)] { return computeLayout(input); });
    co_return co_await future;
}

// Cancellation is asked about once, after clustering and before new vectors or the layout are
// written. Deleting outdated rows happens earlier and is not undone by a cancel; past the check
// the pass runs to its end.
QCoro::Task<LayoutSummary> GraphLayout::run(std::function<bool()> isCancelled, bool force)
{
    QElapsedTimer watch;
    watch.start();

    QHash<QString, qint64> ready;
    auto readying = documents_.readyDocuments();
    const QList<GraphDocument> docs = co_await readying;
    for (const GraphDocument& d : docs)
        if (d.sourceType != QLatin1String("meeting"))
            ready.insert(d.id, d.embeddedAt.value_or(0));

    // Documents for which the helper gave no vector are not asked for again until their embedding
    // time changes. An entry made at time 100 blocks fetching while the document still says 100,
    // and is dropped once it says 200 or the document is no longer ready.
    for (auto it = attemptedVectors_.begin(); it != attemptedVectors_.end();) {
        if (!ready.contains(it.key()) || ready.value(it.key()) != it.value())
            it = attemptedVectors_.erase(it);
        else
            ++it;
    }

    auto reading = store_.embeddings();
    std::vector<EmbeddingRecord> storedRows = co_await reading;
    // The pointers lead into storedRows, which must not grow or be reordered from here on.
    QHash<QString, const EmbeddingRecord*> stored;
    for (const auto& r : storedRows)
        stored.insert(r.documentId, &r);

    QStringList deleteList;
    for (const auto& r : storedRows)
        if (!ready.contains(r.documentId))
            deleteList << r.documentId;

    QStringList fetchList;
    for (auto it = ready.cbegin(); it != ready.cend(); ++it) {
        const EmbeddingRecord* row = stored.value(it.key());
        if ((!row || row->sourceEmbeddedAt != it.value()) && !attemptedVectors_.contains(it.key()))
            fetchList << it.key();
    }
    // Hash order varies between runs; sorting gives the helper a repeatable request.
    std::sort(fetchList.begin(), fetchList.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });

    std::map<QString, DocumentVectorResult> fetched;
    if (!fetchList.isEmpty()) {
        auto fetching = helper_.documentVectors(fetchList);
        const QList<DocumentVectorResult> vectors = co_await fetching;
        for (const auto& v : vectors)
            if (ready.contains(v.documentId))
                fetched[v.documentId] = v;
        // An id without an answer is noted as attempted. If it has a row, that row is outdated, or
        // the id would not have been requested, so the row goes.
        for (const QString& id : fetchList) {
            if (fetched.count(id))
                continue;
            attemptedVectors_.insert(id, ready.value(id));
            if (stored.contains(id))
                deleteList << id;
        }
    }
    if (!deleteList.isEmpty()) {
        auto deleting = store_.deleteEmbeddings(deleteList);
        co_await deleting;
    }

    struct Entry {
        QString id;
        qint64 embeddedAt;
        FloatVector vector;
    };
    std::vector<Entry> set;
    // A stored vector is reused when its embedding time still matches and no newer one was
    // fetched. storedRows was read before the deletion, hence the test against deleteList.
    for (const auto& r : storedRows)
        if (ready.contains(r.documentId) && r.sourceEmbeddedAt == ready.value(r.documentId) && !fetched.count(r.documentId)
            && !deleteList.contains(r.documentId))
            set.push_back({r.documentId, r.sourceEmbeddedAt, r.embedding});
    for (const auto& [id, v] : fetched)
        set.push_back({id, ready.value(id), toFloatVector(v.centroid)});
    std::sort(set.begin(), set.end(),
              [](const Entry& a, const Entry& b) { return QString::compare(a.id, b.id, Qt::CaseSensitive) < 0; });

    // Two documents give, say, "a:100,b:250". Adding, removing or embedding a document anew
    // changes the text, while the sort above keeps row order from changing it.
    QStringList parts;
    for (const Entry& e : set)
        parts << e.id + QLatin1Char(':') + QString::number(e.embeddedAt);
    const QString signature = parts.join(QLatin1Char(','));

    LayoutSummary summary;
    summary.documents = int(set.size());
    // In this early return the cluster and edge counts stay 0, which means not computed rather
    // than none found.
    if (!force && lastSignature_ == signature) {
        summary.elapsedMs = watch.elapsed();
        co_return summary;
    }
    // The code below reads set.front(), so an empty set has to end here, with an empty layout
    // written and no model.
    if (set.empty()) {
        auto writing = store_.writeLayout({}, {}, {}, {}, std::nullopt);
        co_await writing;
        lastSignature_ = signature;
        summary.fetched = int(fetched.size());
        summary.elapsedMs = watch.elapsed();
        co_return summary;
    }

    auto loadingModel = store_.loadPcaModel();
    const std::optional<PcaModel> cached = co_await loadingModel;
    ClusterInput input;
    for (const Entry& e : set)
        input.vectors.push_back(e.vector);
    input.cached = cached;
    // The first vector's length stands for the dimension of the whole set.
    input.refit = force || needsRefit(cached, int(set.size()), int(set.front().vector.size()));
    auto clustering = cluster(std::move(input));
    const ClusterOutput output = co_await clustering;
    if (isCancelled && isCancelled())
        throw JobCancelled();

    const int count = output.clustering.count;
    // Documents with assignment -1 join no member set and so get no label further down.
    std::vector<QSet<QString>> members(static_cast<size_t>(count));
    for (size_t i = 0; i < set.size(); ++i) {
        const int c = output.clustering.assignment[i];
        if (c >= 0)
            members[size_t(c)].insert(set[i].id);
    }
    // Groups the documents by the label they had before. Outdated rows count too, so a document
    // embedded anew still speaks for its old label. previousAt keeps indexes, since pointers would
    // break as previous grows.
    LabelMembers previous;
    QHash<QString, size_t> previousAt;
    for (const Entry& e : set) {
        const EmbeddingRecord* row = stored.value(e.id);
        if (!row || !row->labelId)
            continue;
        if (!previousAt.contains(*row->labelId)) {
            previousAt.insert(*row->labelId, previous.size());
            previous.push_back({*row->labelId, {}});
        }
        previous[previousAt.value(*row->labelId)].second.insert(e.id);
    }
    auto readingLabels = store_.allLabels();
    const std::vector<LabelRecord> labelRows = co_await readingLabels;
    QHash<QString, LabelRecord> existing;
    QSet<QString> named;
    for (const auto& l : labelRows) {
        existing.insert(l.id, l);
        if (l.source == QLatin1String("user"))
            named.insert(l.id);
    }
    const auto matches = matchLabels(members, previous, named);

    // The colours of all carried-over labels are gathered before new ones are given out, or a new
    // cluster could take the colour of a label matched later in the loop.
    QSet<int> usedColours;
    for (const auto& m : matches)
        if (m && existing.contains(*m))
            usedColours.insert(existing.value(*m).colorIndex);

    std::vector<LabelUpdate> updates;
    QHash<QString, std::optional<QString>> documentLabels;
    QHash<QString, const FloatVector*> vectorOf;
    for (const Entry& e : set)
        vectorOf.insert(e.id, &e.vector);
    for (int c = 0; c < count; ++c) {
        LabelUpdate u;
        const auto& m = matches[size_t(c)];
        if (m && existing.contains(*m)) {
            u.id = *m;
            u.colorIndex = existing.value(*m).colorIndex;
        } else {
            u.id = newId();
            u.isNew = true;
            // Takes the lowest free colour from 0 to 11. With 0 and 1 in use a new label gets 2;
            // once all twelve are taken, cluster 14 gets 14 % 12 = 2.
            int colour = -1;
            for (int k = 0; k < 12 && colour < 0; ++k)
                if (!usedColours.contains(k))
                    colour = k;
            u.colorIndex = colour < 0 ? c % 12 : colour;
            usedColours.insert(u.colorIndex);
        }
        u.memberCount = int(members[size_t(c)].size());
        std::vector<std::span<const float>> vs;
        // Walking set rather than the unordered member set keeps the order of summing fixed. The
        // spans point into set and copy no vector.
        for (const Entry& e : set)
            if (members[size_t(c)].contains(e.id))
                vs.push_back(e.vector);
        const auto mean = normalizedMean(vs);
        // Without a mean the label gets zeros of the usual length.
        u.centroid = mean ? *mean : FloatVector(set.front().vector.size(), 0.f);
        for (const QString& id : members[size_t(c)])
            documentLabels.insert(id, u.id);
        updates.push_back(std::move(u));
    }
    QSet<QString> kept;
    for (const auto& u : updates)
        kept.insert(u.id);
    // This loop only logs; a dropped label is simply absent from the updates handed to
    // writeLayout().
    for (const auto& l : labelRows)
        if (!kept.contains(l.id))
            log_(QStringLiteral("[GraphLayout] label removed: ")
                 + (l.name.isEmpty() ? QStringLiteral("(unnamed) ") + l.id : l.name));

    // Fetched vectors are stored before the layout that was computed from them.
    if (!fetched.empty()) {
        std::vector<FetchedVector> records;
        for (const auto& [id, v] : fetched)
            records.push_back({v.chunkCount, id, ready.value(id), toFloatVector(v.centroid)});
        auto storing = store_.storeEmbeddings(std::move(records));
        co_await storing;
    }

    QHash<QString, Position> positions;
    for (size_t i = 0; i < set.size(); ++i)
        positions.insert(set[i].id, output.positions[i]);
    std::vector<EdgeEntry> edges;
    for (const auto& e : output.edges)
        edges.push_back({set[size_t(e.source)].id, set[size_t(e.target)].id, e.similarity, e.score});
    // An unchanged model came from the store, so it is passed on only after a new fit.
    auto writing = store_.writeLayout(edges, documentLabels, updates, positions,
                                      output.fitted ? std::optional<PcaModel>(output.model) : std::nullopt);
    co_await writing;
    // Set once the write has gone through. If something above throws, the old signature remains
    // and the next run does the work again.
    lastSignature_ = signature;

    summary.fetched = int(fetched.size());
    summary.clusters = count;
    summary.edges = int(edges.size());
    summary.refitted = output.fitted;
    summary.elapsedMs = watch.elapsed();
    log_(QStringLiteral("[GraphLayout] %1 docs (fetched %2), %3 clusters, %4 edges, refit %5, %6ms")
             .arg(summary.documents)
             .arg(summary.fetched)
             .arg(summary.clusters)
             .arg(summary.edges)
             .arg(summary.refitted ? QStringLiteral("true") : QStringLiteral("false"))
             .arg(summary.elapsedMs));
    co_return summary;
}

}  // namespace orv
