// bench_graph [--docs N] [--dim D]
// The layout pass (vectors fetched from a stand-in helper, stored, projected,
// clustered, linked and written to a real database file) against the k-means
// runs alone that the clustering makes over the same prepared vectors
// (k = 2..12, the restarts of that library size). Prints both times, their
// ratio, and the process's memory high-water mark.

#include "app/database/app_database.h"
#include "app/knowledge/graph/graph_layout.h"
#include "app/knowledge/graph/graph_sources.h"
#include "app/knowledge/graph/knowledge_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>

using namespace orv;

namespace {

// Answers from a map in memory, so the layout pass is charged next to nothing for fetching
// vectors. An id without an entry yields an empty vector, because operator[] inserts one.
class StandInHelper : public GraphHelper {
public:
    std::map<QString, QVector<float>> vectors;
    QCoro::Task<QList<DocumentVectorResult>> documentVectors(QStringList ids) override
    {
        QList<DocumentVectorResult> out;
        for (const QString& id : ids)
            out.push_back({id, vectors[id], 3});
        co_return out;
    }
    QCoro::Task<QList<ChunkHit>> listChunks(QString) override { co_return QList<ChunkHit>{}; }
    QCoro::Task<QList<ChunkHit>> retrieve(QString, QStringList, int, double) override { co_return QList<ChunkHit>{}; }
};

// Blocks on a coroutine through a local event loop, and carries an exception out of it to be
// rethrown in the caller.
template <typename T> T drive(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    // Everything is passed as a parameter and nothing is captured: a coroutine lambda's captures
    // live in the lambda object, not in the coroutine frame. The references point at locals of
    // drive(), which waits for the end.
    auto runner = [](QCoro::Task<T>& t, std::optional<T>& v, std::exception_ptr& e, QEventLoop& l) -> QCoro::Task<void> {
        try {
            v.emplace(co_await t);
        } catch (...) {
            e = std::current_exception();
        }
        l.quit();
    };
    auto running = runner(task, value, error, loop);
    // If the task finished without suspending, quit() has already been called and had no effect,
    // so the loop must not be entered.
    if (!value && !error)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// All rows go into one transaction, which costs one commit instead of n. The ids are padded to six
// digits (42 becomes doc-000042) and have to match the keys main puts into the helper's map.
QCoro::Task<int> insertDocuments(AppDatabase& db, int n)
{
    auto task = db.transaction([n](SqlSession& s) {
        for (int i = 0; i < n; ++i)
            s.execute(QStringLiteral("INSERT INTO documents (id, name, source_uri, source_type, size_bytes, status, "
                                     "created_at, embedded_at) VALUES (?, ?, ?, 'txt', 1, 'ready', 1, 1000)"),
                      {QStringLiteral("doc-%1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("문서 %1").arg(i),
                       QStringLiteral("file:///bench/%1.txt").arg(i)});
        return n;
    });
    co_return co_await task;
}

// Peak resident memory from Linux's process status, or -1 where that file or entry does not exist.
// A line such as "VmHWM: 123456 kB" gives 123456.
long highWaterKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int docs = 10000;
    int dim = 768;
    // Stops one short of the end, so a flag always has a value after it; a trailing flag on its
    // own is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--docs")
            docs = QByteArray(argv[i + 1]).toInt();
        if (QByteArray(argv[i]) == "--dim")
            dim = QByteArray(argv[i + 1]).toInt();
    }

    // Documents around 8 directions, with noise.
    SeededRandom rng(42);
    std::vector<FloatVector> centres;
    // Subtracting 0.5 gives components of both signs. Without it all the directions would point
    // into the same corner of space and lie close together.
    for (int c = 0; c < 8; ++c) {
        FloatVector v(static_cast<size_t>(dim));
        for (float& x : v)
            x = float(rng.nextDouble() - 0.5);
        centres.push_back(normalizeVector(v));
    }
    StandInHelper helper;
    std::vector<FloatVector> vectors;
    for (int i = 0; i < docs; ++i) {
        FloatVector v(static_cast<size_t>(dim));
        // Documents take the directions in turn, so 0, 8 and 16 belong together. The noise per
        // component is at most 1.2 / sqrt(dim), about 0.043 at 768; dividing by the root keeps its
        // overall length the same for any dimension.
        const FloatVector& c = centres[size_t(i % 8)];
        for (int j = 0; j < dim; ++j)
            v[size_t(j)] = c[size_t(j)] + float(0.6 * (rng.nextDouble() - 0.5) / std::sqrt(double(dim)) * 4);
        v = normalizeVector(v);
        // The helper and the k-means reference get the same vectors, so both timings work on equal
        // data. The copy is made before v is moved away.
        helper.vectors[QStringLiteral("doc-%1").arg(i, 6, 10, QLatin1Char('0'))] = QVector<float>(v.begin(), v.end());
        vectors.push_back(std::move(v));
    }

    QTemporaryDir dir;
    AppDatabase db(dir.filePath(QStringLiteral("app.db")));
    drive(insertDocuments(db, docs));
    KnowledgeStore store(db);
    DatabaseGraphDocuments documents(db);
    QString line;
    // Keeps just the latest log line, to be printed after the timings.
    GraphLayout layout(documents, helper, store, [&line](const QString& l) { line = l; });

    QElapsedTimer t;
    t.start();
    const LayoutSummary summary = drive(layout.run([] { return false; }, false));
    const qint64 passMs = t.elapsed();

    // The k-means runs alone, in the same order and number as the clustering.
    const auto prepared = prepareVectors(vectors);
    // With 10,000 documents this makes 11 values of k times 3 restarts, 33 runs. With 10 documents
    // k stops at 5, giving 4 times 8, 32 runs.
    const int restarts = docs > 500 ? 3 : 8;
    t.restart();
    int runs = 0;
    for (int k = 2; k <= std::min(12, docs / 2); ++k)
        for (int r = 0; r < restarts; ++r) {
            // The seed depends on the restart alone, so restarts begin differently while the whole
            // run can be repeated exactly.
            const auto a = sphericalKMeans(prepared, k, quint64(7 + r));
            runs += a.empty() ? 0 : 1;
        }
    const qint64 kmeansMs = t.elapsed();

    std::printf("documents %d, dimension %d\n", docs, dim);
    std::printf("%s\n", line.toUtf8().constData());
    std::printf("layout pass:   %8lld ms (%d clusters, %d edges)\n", (long long)passMs, summary.clusters, summary.edges);
    std::printf("k-means alone: %8lld ms (%d runs)\n", (long long)kmeansMs, runs);
    std::printf("ratio pass / k-means: %.2f\n", kmeansMs > 0 ? double(passMs) / double(kmeansMs) : 0.0);
    // The peak covers the whole process, including the k-means reference. A full matrix of 10,000
    // by 10,000 four-byte values would be 381.5 MiB.
    std::printf("memory high-water mark: %.1f MiB (similarity matrix alone %.1f MiB)\n", highWaterKiB() / 1024.0,
                double(docs) * docs * 4 / 1048576.0);
    // Closed while the temporary directory still exists; the directory is deleted when main
    // returns.
    db.close();
    return 0;
}
