// bench_documents [--docs N] [--kib K] [--embd D] [--layers L] [--ff F] [--busy-wait]
// Importing a folder of mixed documents end to end: the folder walk,
// extraction (PDF through the host's reader, Markdown, UTF-8 and UTF-16 text,
// docx, pptx, xlsx), the database, the queue and indexing in the real helper
// program over its socket. Reported as documents per second and the share of
// the time spent outside embedding, against embedding the same chunks alone
// (the helper's own embedder, in this process, same model and threads) in the
// same run, with the time of the import broken down by stage.
//
// Defaults: 200 documents of 256 KiB (about 50 MB of text). The embedding
// model is a random-weight encoder written for the run (make_gguf.py --arch
// bert): the real tokenizer, mean pooling, a 512-token context, one block of
// 128 dimensions with a 128-wide feed-forward layer (--embd, --layers, --ff).
// An encoder has no output projection, which in a llama-architecture file is
// computed over the whole vocabulary for every token even when only pooled
// vectors are read, and made that fixture embed 2-5 chunks a second.
// --busy-wait waits for the queue as this benchmark used to, spinning the
// event loop, to compare against the wait on the manager's notifications.
// The helper's own log line per indexing call gives its chunking, embedding
// and storing time during the import; the rest is measured on this side.
// The folder is imported one sub-folder at a time and the reference embeds
// each batch right after it: on a shared machine the embedder's speed drifts
// with the load, and a reference taken minutes later compares other loads.
#include "app/database/app_database.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_socket.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "helper/llama_embedder.h"
#include "helper/rag_service.h"
#include "helper/vector_store.h"
#include "host/services/knowledge_channel.h"
#include "skylance/helper/v1/limits.h"
#include "tests/app/knowledge/helper_stand_ins.h"
#include "tests/app/knowledge/office_fixtures.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <grpcpp/create_channel_posix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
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

double seconds(qint64 ns) { return double(ns) / 1e9; }

// Latin words first, then Korean ones.
const char* const kWords[] = {" apple", " river", " house", " green", " table", " light", " water",
                              " stone", " music", " paper", " night", " bread", " cloud", " chair",
                              " field", " glass", " 회의록", " 예산", " 일정", " 검토"};
constexpr int kLatinWords = 16;

// Words of both scripts, in lines of forty words, `bytes` long as UTF-8.
QString text(std::mt19937& rng, qint64 bytes)
{
    std::uniform_int_distribution<int> pick(0, int(std::size(kWords)) - 1);
    QString out;
    qint64 size = 0;
    int n = 0;
    while (size < bytes) {
        const char* word = kWords[pick(rng)];
        out += QString::fromUtf8(word);
        size += qint64(std::strlen(word));
        if (++n % 40 == 0) {
            out += u'\n';
            ++size;
        }
    }
    return out;
}

// Latin words only (the PDF's font is Helvetica), in lines of about 100
// characters, 80 lines to a page, so the whole text lies inside the pages.
QByteArray pdfOf(std::mt19937& rng, qint64 bytes, qint64* written)
{
    std::uniform_int_distribution<int> pick(0, kLatinWords - 1);
    QList<QByteArray> streams;
    qint64 total = 0;
    while (total < bytes) {
        QByteArray s = "BT /F1 8 Tf 9 TL 36 770 Td";
        for (int line = 0; line < 80 && total < bytes; ++line) {
            QByteArray l;
            while (l.size() < 100)
                l += kWords[pick(rng)];
            total += l.size() + 1;
            s += " (" + l + ") Tj T*";
        }
        streams << s + " ET";
    }
    *written = total;
    return test::makePdfOfStreams(streams);
}

QByteArray utf16Of(const QString& s)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : s) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

// The helper's own account of one indexing call (its log line).
struct HelperTimes {
    qint64 chunking = 0;
    qint64 embedding = 0;
    qint64 storing = 0;
    int calls = 0;
};

void readHelperLog(QProcess& helper, QByteArray& pending, HelperTimes& times)
{
    static const QRegularExpression line(QStringLiteral(
        R"(indexed \S+: \d+ chunks, chunking ([0-9.]+) ms, embedding ([0-9.]+) ms, storing ([0-9.]+) ms)"));
    pending += helper.readAllStandardError();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QString text = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        const auto m = line.match(text);
        if (!m.hasMatch()) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
            continue;
        }
        times.chunking += qint64(m.captured(1).toDouble() * 1e6);
        times.embedding += qint64(m.captured(2).toDouble() * 1e6);
        times.storing += qint64(m.captured(3).toDouble() * 1e6);
        ++times.calls;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int docs = 200;
    qint64 kib = 256;
    int layers = 1;
    int ff = 128;
    int embd = 128;
    bool busyWait = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--busy-wait")
            busyWait = true;
        else if (i + 1 == argc)
            break;
        else if (QByteArray(argv[i]) == "--docs")
            docs = std::atoi(argv[++i]);
        else if (QByteArray(argv[i]) == "--kib")
            kib = std::atoll(argv[++i]);
        else if (QByteArray(argv[i]) == "--layers")
            layers = std::atoi(argv[++i]);
        else if (QByteArray(argv[i]) == "--ff")
            ff = std::atoi(argv[++i]);
        else if (QByteArray(argv[i]) == "--embd")
            embd = std::atoi(argv[++i]);
    }
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("embedding.gguf"));
    const QStringList modelArgs{QStringLiteral(BENCH_SOURCE_DIR "/scripts/fixtures/make_gguf.py"), model,
                                QStringLiteral("--arch"), QStringLiteral("bert"), QStringLiteral("--pooling"),
                                QStringLiteral("mean"), QStringLiteral("--embd"), QString::number(embd),
                                QStringLiteral("--heads"), QString::number(std::max(1, embd / 64)), QStringLiteral("--ff"),
                                QString::number(ff), QStringLiteral("--layers"), QString::number(layers),
                                QStringLiteral("--context"), QStringLiteral("512"), QStringLiteral("--seed"),
                                QStringLiteral("9")};
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), modelArgs) != 0) {
        std::fprintf(stderr, "fixture generation failed\n");
        return 1;
    }
    if (busyWait)
        std::printf("waiting for the queue by spinning the event loop\n");
    std::printf("model: random-weight encoder, %d dimensions, %d blocks, FFN %d, context 512, mean pooling, "
                "Qwen3 tokenizer\n",
                embd, layers, ff);

    // The folder: ten kinds of files in turn.
    const QString folder = dir.filePath(QStringLiteral("docs"));
    std::mt19937 rng(5);
    qint64 textBytes = 0;
    const qint64 bytes = kib * 1024;
    for (int d = 0; d < docs; ++d) {
        const QString base = folder + QStringLiteral("/sub%1/doc%2").arg(d % 7).arg(d);
        const int kind = d % 10;
        if (kind == 8 || kind == 9) {
            qint64 written = 0;
            test::writeFile(base + QStringLiteral(".pdf"), pdfOf(rng, bytes, &written));
            textBytes += written;
            continue;
        }
        const QString body = text(rng, bytes);
        textBytes += body.toUtf8().size();
        switch (kind) {
        case 0: case 1:
            test::writeFile(base + QStringLiteral(".md"), body.toUtf8());
            break;
        case 2:
            test::writeFile(base + QStringLiteral(".txt"), body.toUtf8());
            break;
        case 3:
            test::writeFile(base + QStringLiteral(".txt"), utf16Of(body));
            break;
        case 4: case 5:
            test::writeFile(base + QStringLiteral(".docx"), test::docxOf(body.split(u'\n')));
            break;
        case 6: {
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
    std::printf("documents: %d files, %.1f MB of text (pdf, md, UTF-8 and UTF-16 txt, docx, pptx, xlsx)\n", docs,
                double(textBytes) / 1e6);

    // The helper program on a socket of this run; the host's PDF reader on
    // the process's messenger.
    const QString socket = dir.filePath(QStringLiteral("helper.sock"));
    QProcess helper;
    HelperTimes inHelper;
    QByteArray helperLog;
    QObject::connect(&helper, &QProcess::readyReadStandardError, [&] { readHelperLog(helper, helperLog, inHelper); });
    helper.start(QStringLiteral(BENCH_HELPER_PROGRAM),
                 {QStringLiteral("--socket"), socket, QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))});
    helper.waitForStarted(5000);
    host::KnowledgeChannel pdfHost(nullptr);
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

    // The helper's embedder in this process, for the reference.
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

    // End to end, one sub-folder at a time: from the import call until the
    // queue is empty. The reference embeds each batch's chunks right after
    // it, so both see the same load on a shared machine.
    QElapsedTimer clock;
    qint64 endToEndNs = 0;
    qint64 importNs = 0;
    qint64 embedNs = 0;
    size_t chunks = 0;
    ImportReport total;
    std::vector<DocumentListItem> ready;
    std::vector<std::string> texts;
    QSet<QString> seen;
    for (int sub = 0; sub < std::min(docs, 7); ++sub) {
        clock.restart();
        bool imported = false;
        QEventLoop idle;
        QObject::connect(&manager, &DocumentManager::changed, &idle, [&] {
            if (manager.pendingCount() == 0 && imported)
                idle.quit();
        });
        const ImportReport report = wait(manager.importPaths({folder + QStringLiteral("/sub%1").arg(sub)}));
        imported = true;
        importNs += clock.nsecsElapsed();
        total.added += report.added;
        total.updated += report.updated;
        total.unchanged += report.unchanged;
        total.unsupported += report.unsupported;
        total.tooLarge += report.tooLarge;
        total.errors += report.errors;
        if (busyWait) {
            while (manager.pendingCount() > 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        } else if (manager.pendingCount() > 0) {
            idle.exec();
        }
        endToEndNs += clock.nsecsElapsed();
        for (const DocumentListItem& d : wait(store.readyDocuments())) {
            if (seen.contains(d.id))
                continue;
            seen.insert(d.id);
            ready.push_back(d);
            texts.push_back(wait(store.byId(d.id))->content().value_or(QString()).toStdString());
            const auto embedded = service.embedDocument(texts.back(), 400, 50);
            chunks += embedded.chunks.size();
            embedNs += embedded.embedding.count();
        }
    }
    std::printf("import: %s\n", qPrintable(total.summary()));
    const DocumentStageTimes stages = manager.stageTimes();
    // Each call's line is written before its reply; take what is still in the pipe.
    for (int tries = 0; tries < 50 && inHelper.calls < manager.stageTimes().documents; ++tries) {
        helper.waitForReadyRead(100);
        readHelperLog(helper, helperLog, inHelper);
    }
    const HelperTimes during = inHelper;
    if (during.calls != manager.stageTimes().documents) {
        std::fprintf(stderr, "read %d of the helper's indexing lines for %d documents\n", during.calls,
                     manager.stageTimes().documents);
        return 1;
    }
    std::printf("ready: %zu documents\n", ready.size());

    // The same texts sent to the helper again with a chunking it refuses
    // after reading the request: the socket round trip and the checks of a
    // request this size, without any indexing.
    qint64 transferNs = 0;
    {
        const int fd = connectCheckedSocket(socket, SocketIdentity::system());
        grpc::ChannelArguments args;
        args.SetMaxReceiveMessageSize(skh::pb::kMaxMessageBytes);
        args.SetMaxSendMessageSize(skh::pb::kMaxMessageBytes);
        auto stub = skh::pb::RagService::NewStub(
            grpc::CreateCustomInsecureChannelFromFd("skylance_helper", fd, args));
        for (size_t i = 0; i < texts.size(); ++i) {
            skh::pb::IndexRequest req;
            req.set_document_id(ready[i].id.toStdString());
            req.set_title(ready[i].name.toStdString());
            req.set_content(texts[i]);
            req.set_mime_type("text/plain");
            req.set_max_tokens_per_chunk(0);
            req.set_chunk_overlap(0);
            skh::pb::IndexResponse resp;
            grpc::ClientContext ctx;
            const auto t0 = std::chrono::steady_clock::now();
            const grpc::Status status = stub->IndexDocument(&ctx, req, &resp);
            transferNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                              .count();
            if (!status.ok() || resp.success()) {
                std::fprintf(stderr, "the transfer probe was not refused\n");
                return 1;
            }
        }
    }
    waitVoid(supervisor.stop());
    helper.terminate();
    helper.waitForFinished(10000);

    const double e2e = seconds(endToEndNs);
    const double ref = seconds(embedNs);
    const qint64 accounted = stages.extract + stages.store + stages.index + stages.between;
    const qint64 helperRest = stages.index - during.chunking - during.embedding - during.storing - transferNs;
    auto row = [&](const char* what, qint64 ns) {
        std::printf("    %-50s %8.2f s  %5.1f %%\n", what, seconds(ns), 100.0 * double(ns) / double(endToEndNs));
    };
    std::printf("  embedding the same %zu chunks alone (reference): %8.2f s\n", chunks, ref);
    std::printf("  import end to end:                              %8.2f s   %.2f documents/s   ratio %.2f\n", e2e,
                double(ready.size()) / e2e, e2e / ref);
    std::printf("  share of the import outside embedding:          %7.1f %%   (against the helper's own embedding "
                "during the import: %.1f %%)\n",
                100.0 * std::max(0.0, e2e - ref) / e2e,
                100.0 * double(endToEndNs - during.embedding) / double(endToEndNs));
    std::printf("  where the end-to-end time went (%d indexing calls, share of the end-to-end time):\n",
                during.calls);
    row("embedding, in the helper during the import", during.embedding);
    row("tokenising and cutting into chunks (helper)", during.chunking);
    row("sqlite-vec and chunk inserts (helper)", during.storing);
    row("request transfer and checks over the socket", transferNs);
    row("helper queueing, replies and the rest of a call", helperRest);
    row("text extraction (worker or host PDF reader)", stages.extract);
    row("document store reads and writes", stages.store);
    row("between documents (queue turns)", stages.between);
    row("rest: until the first document, last notification", endToEndNs - accounted);
    std::printf("    (the folder walks and the new rows, %.2f s, overlap the queue's first documents)\n",
                seconds(importNs));
    std::printf("  the embedder alone after each batch took %.2f s for what took %.2f s in the helper during the "
                "import (%.2fx)\n",
                ref, seconds(during.embedding), ref > 0 ? seconds(during.embedding) / ref : 0.0);
    return 0;
}
