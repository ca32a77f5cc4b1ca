// bench_documents [--docs N] [--kib K]
// Importing a folder of mixed documents end to end: the folder walk,
// extraction (Markdown, text, docx, pptx, xlsx), the database, the queue and
// indexing in the real helper program over its socket. Reported as documents
// per second and the share of the time spent outside embedding, against
// embedding the same texts' chunks alone (the helper's own embedder, in this
// process, same model and threads) in the same run.
// Defaults: 200 documents of 256 KiB (about 50 MB of text). The embedding
// model is a random-weight GGUF written for the run; it embeds slowly, so a
// smaller --kib gives the same ratios sooner.
#include "app/database/app_database.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "helper/llama_embedder.h"
#include "helper/rag_service.h"
#include "helper/vector_store.h"
#include "tests/app/knowledge/helper_stand_ins.h"
#include "tests/app/knowledge/office_fixtures.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

using namespace orv;

namespace {

template <typename T> T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr failure;
    QEventLoop loop;
    auto runner = [](QCoro::Task<T> t, std::optional<T>* o, std::exception_ptr* f, QEventLoop* l) -> QCoro::Task<void> {
        try {
            o->emplace(co_await t);
        } catch (...) {
            *f = std::current_exception();
        }
        l->quit();
    };
    auto r = runner(std::move(task), &out, &failure, &loop);
    if (!out && !failure)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*out);
}

void waitVoid(QCoro::Task<void> task)
{
    wait([](QCoro::Task<void> t) -> QCoro::Task<int> {
        co_await t;
        co_return 0;
    }(std::move(task)));
}

QString text(std::mt19937& rng, qint64 bytes)
{
    static const char* kWords[] = {" apple", " river", " house", " green", " table", " light", " water", " stone",
                                   " music", " paper", " night", " bread", " cloud", " chair", " field", " glass"};
    std::uniform_int_distribution<int> pick(0, 15);
    QString out;
    out.reserve(bytes);
    int n = 0;
    while (out.size() < bytes) {
        out += QLatin1String(kWords[pick(rng)]);
        if (++n % 40 == 0)
            out += u'\n';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int docs = 200;
    qint64 kib = 256;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--docs")
            docs = std::atoi(argv[++i]);
        else if (QByteArray(argv[i]) == "--kib")
            kib = std::atoll(argv[++i]);
    }
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("embedding.gguf"));
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(BENCH_SOURCE_DIR "/scripts/fixtures/make_gguf.py"), model,
                           QStringLiteral("--pooling"), QStringLiteral("mean"), QStringLiteral("--embd"),
                           QStringLiteral("64"), QStringLiteral("--layers"), QStringLiteral("2"),
                           QStringLiteral("--context"), QStringLiteral("1024"), QStringLiteral("--seed"),
                           QStringLiteral("9")})
        != 0) {
        std::fprintf(stderr, "fixture generation failed\n");
        return 1;
    }

    // The folder: Markdown, text, Word, PowerPoint and Excel files.
    const QString folder = dir.filePath(QStringLiteral("docs"));
    std::mt19937 rng(5);
    qint64 textBytes = 0;
    for (int d = 0; d < docs; ++d) {
        const QString body = text(rng, kib * 1024);
        textBytes += body.size();
        const QString base = folder + QStringLiteral("/sub%1/doc%2").arg(d % 7).arg(d);
        switch (d % 10) {
        case 0: case 1: case 2: case 3:
            test::writeFile(base + QStringLiteral(".md"), body.toUtf8());
            break;
        case 4: case 5:
            test::writeFile(base + QStringLiteral(".txt"), body.toUtf8());
            break;
        case 6: case 7:
            test::writeFile(base + QStringLiteral(".docx"), test::docxOf(body.split(u'\n')));
            break;
        case 8: {
            const QStringList lines = body.split(u'\n');
            QStringList slides;
            for (qsizetype i = 0; i < lines.size(); i += 20)
                slides << lines.mid(i, 20).join(u' ');
            test::writeFile(base + QStringLiteral(".pptx"), test::pptxOf(slides));
            break;
        }
        default: {
            QList<QStringList> rows;
            for (const QString& line : body.split(u'\n'))
                rows << line.split(u' ', Qt::SkipEmptyParts);
            test::writeFile(base + QStringLiteral(".xlsx"), test::xlsxOf({rows}));
        }
        }
    }
    std::printf("documents: %d files, %.1f MB of text (md, txt, docx, pptx, xlsx)\n", docs,
                double(textBytes) / 1e6);

    // The helper program on a socket of this run.
    const QString socket = dir.filePath(QStringLiteral("helper.sock"));
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(BENCH_HELPER_PROGRAM),
                 {QStringLiteral("--socket"), socket, QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))});
    helper.waitForStarted(5000);
    HelperClient client(socket);
    test::IdleAgent agent;  // the helper was started above
    test::InstalledHelper installer;
    test::FixedModel source(model);
    HelperSupervisorDeps deps;
    deps.client = &client;
    deps.agent = &agent;
    deps.provisioner = &source;
    deps.cacheDir = dir.filePath(QStringLiteral("cache"));
    deps.installer = &installer;
    HelperSupervisor supervisor(std::move(deps));
    waitVoid(supervisor.start());
    if (supervisor.phase() != KnowledgePhase::ready) {
        std::fprintf(stderr, "helper not ready: %s\n", qPrintable(supervisor.statusText()));
        return 1;
    }

    AppDatabase db(dir.filePath(QStringLiteral("app.db")));
    DocumentStore store(db);
    DocumentTextExtractor extractor(nullptr);
    DocumentManager manager(&supervisor.engine(), [&] { return supervisor.phase() == KnowledgePhase::ready; },
                            &extractor, &store);

    QElapsedTimer clock;
    clock.start();
    const ImportReport report = wait(manager.importPaths({folder}));
    while (manager.pendingCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double endToEnd = double(clock.nsecsElapsed()) / 1e9;
    const auto ready = wait(store.readyDocuments());
    std::printf("import: %s; %zu ready\n", qPrintable(report.summary()), ready.size());

    // The same texts, embedded alone by the helper's embedder in this process.
    std::vector<std::string> texts;
    for (const DocumentListItem& d : ready)
        texts.push_back(wait(store.byId(d.id))->content().value_or(QString()).toStdString());
    waitVoid(supervisor.stop());
    helper.terminate();
    helper.waitForFinished(10000);

    const int threads = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u));
    skh::VectorStore scratch((dir.filePath(QStringLiteral("scratch.db"))).toStdString(),
                             std::string(BENCH_PREBUILT_DIR) + "/sqlite-vec/vec0.so");
    skh::RagService service(
        scratch,
        [threads](const std::string& p) {
            return std::make_unique<skh::LlamaEmbedder>(std::string(BENCH_PREBUILT_DIR) + "/llama", p, threads);
        },
        [](const std::string&) {});
    {
        skh::pb::UpdateModelPathsRequest req;
        req.set_embedding_model_path(model.toStdString());
        skh::pb::UpdateModelPathsResponse resp;
        service.UpdateModelPaths(nullptr, &req, &resp);
        if (!resp.success()) {
            std::fprintf(stderr, "model load failed\n");
            return 1;
        }
    }
    clock.restart();
    size_t chunks = 0;
    for (const auto& t : texts)
        chunks += service.embedDocument(t, 400, 50).chunks.size();
    const double embedOnly = double(clock.nsecsElapsed()) / 1e9;

    std::printf("  embedding the same %zu chunks alone (reference): %8.2f s\n", chunks, embedOnly);
    std::printf("  import end to end:                              %8.2f s   %.2f documents/s   ratio %.2f\n",
                endToEnd, double(ready.size()) / endToEnd, endToEnd / embedOnly);
    std::printf("  share of the import outside embedding:          %7.1f %%\n",
                100.0 * std::max(0.0, endToEnd - embedOnly) / endToEnd);
    return 0;
}
