// Folder imports through the real knowledge helper: a random-weight embedding
// model made at test time, the helper program on a temporary socket, the
// supervisor bringing it up, the host's PDF reader on the knowledge channel.
#include "app/database/app_database.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "app/knowledge/documents/knowledge_search_service.h"
#include "app/knowledge/helper/helper_client.h"
#include "app/knowledge/helper/helper_supervisor.h"
#include "app/knowledge/helper/knowledge_engine.h"
#include "host/services/knowledge_channel.h"
#include "tests/app/knowledge/helper_stand_ins.h"
#include "tests/app/knowledge/office_fixtures.h"
#include "tests/helper/embedding_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace orv::test {
namespace {

// Starts the helper program itself when the supervisor asks for it, unless
// the test holds it down.
class ProcessAgent final : public IdleAgent {
public:
    ProcessAgent(QString socket, QString dataDir)
        : socket_(std::move(socket)),
          dataDir_(std::move(dataDir))
    {
    }
    // A test that ends early still takes its helper process down with it.
    ~ProcessAgent() override { stop(); }
    QCoro::Task<void> ensureRunning() override
    {
        startIfAllowed();
        co_return;
    }
    // Does not restart a helper that is already running; like ensureRunning, it only starts one
    // when none is up.
    QCoro::Task<void> reload() override
    {
        startIfAllowed();
        co_return;
    }
    void startIfAllowed()
    {
        // Both entry points come through here, so repeated requests can't start a second process
        // on the same socket. A process that has exited does not block a new start.
        if (!allowStart || (process && process->state() != QProcess::NotRunning))
            return;
        process = std::make_unique<QProcess>();
        // The helper's error output goes straight to the test's own, where a failed start can be
        // read.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(binDir() + QStringLiteral("/skylance_helper"),
                       {QStringLiteral("--socket"), socket_, QStringLiteral("--data-dir"), dataDir_});
        // Blocks until the program has been launched, for at most five seconds. Launched does not
        // mean listening on the socket; that is left to the supervisor to find out.
        process->waitForStarted(5000);
    }
    void stop()
    {
        if (process && process->state() != QProcess::NotRunning) {
            // Asks politely first and kills only after ten seconds, so the helper normally has
            // time to close its data, which a later start reads again from the same directory. The
            // last wait collects a killed process.
            process->terminate();
            if (!process->waitForFinished(10000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
    // Must be cleared before stop() when the helper is to stay down, or the supervisor's next
    // request would bring it straight back.
    bool allowStart = true;
    std::unique_ptr<QProcess> process;

private:
    QString socket_;
    QString dataDir_;
};

// Builds the whole chain anew for each test, from the helper process up to the document manager;
// only the model file is shared by the suite. The manager is declared last and so destroyed first,
// before the objects whose raw pointers it was given.
class DocumentsEndToEnd : public ::testing::Test {
protected:
    // The model is made once and only read afterwards, so the tests can share it. Plain pointers
    // let TearDownTestSuite remove the directory at a defined moment, not during static
    // destruction.
    static void SetUpTestSuite()
    {
        modelDir = new QTemporaryDir;
        model = new QString(makeEmbeddingGguf(modelDir->path()));
    }
    static void TearDownTestSuite()
    {
        delete model;
        delete modelDir;
    }

    void SetUp() override
    {
        const QString socket = dir.filePath(QStringLiteral("run/skylance_helper.sock"));
        // The run directory has to exist before the helper can create its socket in it.
        QDir().mkpath(QFileInfo(socket).absolutePath());
        client = std::make_unique<HelperClient>(socket);
        agent = std::make_unique<ProcessAgent>(socket, dir.filePath(QStringLiteral("helper_data")));
        source = std::make_unique<FixedModel>(*model);
        // The supervisor gets bare pointers, so the fixture keeps ownership of the client, agent,
        // model source and installer and must outlive it.
        HelperSupervisorDeps deps;
        deps.client = client.get();
        deps.agent = agent.get();
        deps.provisioner = source.get();
        deps.cacheDir = dir.filePath(QStringLiteral("cache"));
        deps.installer = &installer;
        deps.log = [this](const QString& line) { log << line; };
        supervisor = std::make_unique<HelperSupervisor>(std::move(deps));
        // Short periods, set before start(), let the supervisor notice a stopped helper and
        // reconnect quickly enough for the outage below.
        supervisor->healthPeriod = std::chrono::milliseconds(200);
        supervisor->reconnectPauses = {std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                       std::chrono::milliseconds(400)};
        runTask(supervisor->start(), 60'000);
        // A failure here ends SetUp before the database and manager exist; TearDown still runs,
        // which is why it checks its pointers.
        ASSERT_EQ(supervisor->phase(), KnowledgePhase::ready) << log.join('\n').toStdString();

        db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("app.db")));
        store = std::make_unique<DocumentStore>(*db);
        host = std::make_unique<host::KnowledgeChannel>(nullptr);
        extractor = std::make_unique<DocumentTextExtractor>(nullptr);
        HelperSupervisor* s = supervisor.get();
        // The manager asks for the phase through this callback whenever it needs it, so it follows
        // the helper going down and coming back instead of keeping one answer.
        manager = std::make_unique<DocumentManager>(
            &supervisor->engine(), [s] { return s->phase() == KnowledgePhase::ready; }, extractor.get(), store.get(),
            [this](const QString& line) { log << line; });
    }
    void TearDown() override
    {
        // The order runs from user to provider: the manager stops using the engine, then the
        // supervisor stops, and only then the process ends. A supervisor still at work could ask
        // the agent to start the helper again.
        if (manager)
            runTask(manager->dispose());
        if (supervisor)
            runTask(supervisor->stop());
        agent->stop();
    }

    // Every document out of the queue, then its row by name.
    std::map<QString, KnowledgeDocument> settled()
    {
        // A drained queue covers failures as well as successes, so the rows read below are in
        // their final state.
        EXPECT_TRUE(waitUntil([&] { return manager->pendingCount() == 0; }, 120'000));
        // All five statuses are named so that a document stuck halfway shows up in the result and
        // is not silently left out.
        const QSet<QString> all{QStringLiteral("pending"), QStringLiteral("parsing"), QStringLiteral("indexing"),
                                QStringLiteral("ready"), QStringLiteral("failed")};
        // Keyed by file name, so names must be unique across subfolders; emplace would keep just
        // the first of two equal names.
        std::map<QString, KnowledgeDocument> out;
        for (const DocumentListItem& item : runTask(store->documentsWithStatus(all)))
            out.emplace(item.name, *runTask(store->byId(item.id)));
        return out;
    }

    static QTemporaryDir* modelDir;
    static QString* model;
    QTemporaryDir dir;
    QStringList log;
    std::unique_ptr<HelperClient> client;
    std::unique_ptr<ProcessAgent> agent;
    std::unique_ptr<FixedModel> source;
    InstalledHelper installer;
    std::unique_ptr<HelperSupervisor> supervisor;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<DocumentStore> store;
    std::unique_ptr<host::KnowledgeChannel> host;
    std::unique_ptr<DocumentTextExtractor> extractor;
    std::unique_ptr<DocumentManager> manager;
};
QTemporaryDir* DocumentsEndToEnd::modelDir = nullptr;
QString* DocumentsEndToEnd::model = nullptr;

constexpr qint64 kMiB = 1024 * 1024;

// Follows one folder through its life: a first import with good and broken files, search, an
// unchanged import, a touched file, and a delete made while the helper is down. Each stage works
// on the documents the earlier ones left, so the order matters.
TEST_F(DocumentsEndToEnd, AHostileFolderImportsUpdatesAndDeletesThroughTheHelper)
{
    const QString folder = dir.filePath(QStringLiteral("자료"));
    // The blank middle page must keep its place: three pages are expected, and the text holds two
    // form feeds in a row where the page is empty.
    writeFile(folder + QStringLiteral("/report.pdf"),
              makePdf({QStringLiteral("Quarterly revenue grew"), QString(), QStringLiteral("Costs fell")}));
    writeFile(folder + QStringLiteral("/memo.docx"),
              docxOf({QStringLiteral("회의록 초안"), QStringLiteral("apple river house")}));
    writeFile(folder + QStringLiteral("/deck.pptx"), pptxOf({QStringLiteral("첫 장"), QStringLiteral("둘째 장")}));
    writeFile(folder + QStringLiteral("/sheet.xlsx"),
              xlsxOf({{{QStringLiteral("이름"), QStringLiteral("수량")}, {QStringLiteral("사과"), QStringLiteral("3")}}}));
    // The length is given because a byte order mark is not text; FF FE announces little-endian, so
    // the loop writes the low byte of each unit first.
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : QStringLiteral("UTF-16 메모 green table"))
        utf16 += char(c.unicode() & 0xFF), utf16 += char(c.unicode() >> 8);
    writeFile(folder + QStringLiteral("/sub/wide.txt"), utf16);
    // The UTF-8 mark at the front must not end up in the stored content, which is compared below.
    writeFile(folder + QStringLiteral("/sub/marked.md"), QByteArray("\xEF\xBB\xBF# 제목\n본문 light water\n"));
    // An old Word file under the new name.
    writeFile(folder + QStringLiteral("/old.docx"), QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(512, '\0'));
    // A member that inflates to 201 MiB while the directory says 1,000 bytes.
    writeFile(folder + QStringLiteral("/bomb.docx"),
              withDeclaredSizes(makeZip({{QStringLiteral("word/document.xml"), QByteArray(201 * kMiB, ' ')}}), 1000));
    // Two honest sheets of 101 MiB each: over the budget before anything is inflated.
    writeFile(folder + QStringLiteral("/huge.xlsx"),
              makeZip({{QStringLiteral("xl/worksheets/sheet1.xml"), QByteArray(101 * kMiB, ' ')},
                       {QStringLiteral("xl/worksheets/sheet2.xml"), QByteArray(101 * kMiB, ' ')}}));
    // This is the one file the report counts as unsupported. The file under .git is hidden and
    // appears in no count at all.
    writeFile(folder + QStringLiteral("/notes.bin"), "binary");
    writeFile(folder + QStringLiteral("/.git/x.md"), "hidden");
    writeFile(dir.filePath(QStringLiteral("outside.md")), "outside the folder");
    // Neither link may be followed. The first leads to a supported file outside the folder; the
    // second leads to the parent, which contains this folder again and would make the walk go
    // round.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside.md")), folder + QStringLiteral("/link.md")));
    ASSERT_TRUE(QFile::link(dir.path(), folder + QStringLiteral("/up")));

    const ImportReport first = runTask(manager->importPaths({folder}), 60'000);
    // The nine include three files that fail later: an import registers and queues them, and their
    // contents are judged only when the queue reaches them.
    EXPECT_EQ(first.summary(), QStringLiteral("9개 추가, 1개 미지원 형식")) << first.errors.join('\n').toStdString();

    auto docs = settled();
    const QString structure = QStringLiteral(" 문서를 분석할 수 없습니다 (손상되었거나 지원하지 않는 구조)");
    // Pages are counted as PDF pages, slides or sheets; Word and plain text have no count, which
    // differs from a count of zero.
    const struct {
        const char* name;
        const char* status;
        QString error;
        std::optional<qint64> pages;
    } expected[] = {
        {"report.pdf", "ready", {}, 3},
        {"memo.docx", "ready", {}, std::nullopt},
        {"deck.pptx", "ready", {}, 2},
        {"sheet.xlsx", "ready", {}, 1},
        {"wide.txt", "ready", {}, std::nullopt},
        {"marked.md", "ready", {}, std::nullopt},
        {"old.docx", "failed", QStringLiteral("암호로 보호되었거나 이전 형식(.doc/.xls/.ppt) 문서입니다"), std::nullopt},
        {"bomb.docx", "failed", QStringLiteral("docx") + structure, std::nullopt},
        {"huge.xlsx", "failed", QStringLiteral("문서의 압축 해제 크기가 너무 큽니다"), std::nullopt},
    };
    // The exact size also proves that no linked, hidden or unsupported file left a row behind.
    ASSERT_EQ(docs.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(docs.count(QString::fromUtf8(e.name)));
        const KnowledgeDocument& d = docs.at(QString::fromUtf8(e.name));
        EXPECT_EQ(d.status(), QString::fromUtf8(e.status));
        // A missing error reads as empty text here, so ready documents are checked for having
        // none.
        EXPECT_EQ(d.error().value_or(QString()), e.error);
        if (d.status() == u"ready") {
            EXPECT_GT(d.chunkCount().value_or(0), 0);
            EXPECT_TRUE(d.embeddedAt());
            EXPECT_EQ(d.pageCount(), e.pages);
        }
    }
    EXPECT_EQ(docs.at(QStringLiteral("report.pdf")).content(), QStringLiteral("Quarterly revenue grew\f\fCosts fell"));
    EXPECT_EQ(docs.at(QStringLiteral("wide.txt")).content(), QStringLiteral("UTF-16 메모 green table"));
    EXPECT_EQ(docs.at(QStringLiteral("marked.md")).content(), QStringLiteral("# 제목\n본문 light water\n"));
    EXPECT_EQ(docs.at(QStringLiteral("sheet.xlsx")).content(), QStringLiteral("이름\t수량\n사과\t3"));

    // The library search: each document's best passage by 0.85 × similarity
    // + 0.15 × the share of query words in it, and a name match on top.
    KnowledgeSearchService search(&supervisor->engine(), store.get());
    search.minScore = -1;  // random weights: every passage counts
    QStringList readyIds;
    for (const auto& [name, d] : docs) {
        if (d.status() == u"ready")
            readyIds << d.id();
    }
    const QString query = QStringLiteral("apple river");
    // Asks the helper directly for the passages, so the expected scores can be worked out here
    // without the service's own ranking. The limit of 30 and the floor of -1 keep low scores in.
    const QList<ChunkHit> raw = runTask(supervisor->engine().retrieve(query, readyIds, 30, -1));
    ASSERT_FALSE(raw.isEmpty());
    std::map<QString, double> best;
    for (const ChunkHit& h : raw) {
        const QString text = h.text.toLower();
        // The query has two words, so each is worth half. A passage with both gets the full 0.15
        // added to 0.85 times its similarity, a passage with one gets 0.075.
        const double overlap = (text.contains(u"apple"_qs) ? 0.5 : 0.0) + (text.contains(u"river"_qs) ? 0.5 : 0.0);
        const double score = 0.85 * h.score + 0.15 * overlap;
        // A document can have several passages among the hits; only its best one counts.
        if (!best.count(h.documentId) || score > best[h.documentId])
            best[h.documentId] = score;
    }
    const QList<DocumentSearchHit> hits = runTask(search.search(query));
    // The result holds one entry per document and at most ten of them.
    ASSERT_EQ(hits.size(), qsizetype(std::min<size_t>(best.size(), 10)));
    for (qsizetype i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(hits[i].document.name.toStdString());
        EXPECT_NEAR(hits[i].score, best[hits[i].document.id], 1e-9);
        if (i > 0) {
            EXPECT_GE(hits[i - 1].score, hits[i].score);
        }
    }
    // Upper case on purpose: the query must still match the name memo.docx.
    const QList<DocumentSearchHit> byName = runTask(search.search(QStringLiteral("MEMO")));
    const auto memo = std::find_if(byName.begin(), byName.end(),
                                   [](const DocumentSearchHit& h) { return h.document.name == u"memo.docx"; });
    ASSERT_NE(memo, byName.end());
    // Starts far below what the weighted sum can give, so the first passage of the document
    // replaces it.
    double memoBest = -10;
    for (const ChunkHit& h : runTask(supervisor->engine().retrieve(QStringLiteral("MEMO"), readyIds, 30, -1)))
        if (h.documentId == memo->document.id)
            memoBest = std::max(memoBest, 0.85 * h.score + 0.15 * (h.text.toLower().contains(u"memo"_qs) ? 1 : 0));
    // The extra 0.1 is for the name match and comes on top of the best passage's score.
    EXPECT_NEAR(memo->score, memoBest + 0.1, 1e-9);

    // Nothing changed: everything is skipped, nothing is queued.
    const ImportReport second = runTask(manager->importPaths({folder}), 60'000);
    // Skipped covers the six ready and the three failed documents alike: a failed file is not
    // tried again while it is unchanged.
    EXPECT_EQ(second.summary(), QStringLiteral("9개 건너뜀(이미 있음), 1개 미지원 형식"));
    EXPECT_EQ(manager->pendingCount(), 0);

    // A touched file is read again under the same id.
    const QString memoId = docs.at(QStringLiteral("memo.docx")).id();
    {
        QFile memo(folder + QStringLiteral("/memo.docx"));
        ASSERT_TRUE(memo.open(QIODevice::ReadWrite));
        // A time one minute ahead differs from the recorded one however coarse the file system's
        // clock is. The content stays the same, so the time alone triggers the update.
        ASSERT_TRUE(memo.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }
    const ImportReport third = runTask(manager->importPaths({folder}), 60'000);
    EXPECT_EQ(third.summary(), QStringLiteral("1개 갱신, 8개 건너뜀(이미 있음), 1개 미지원 형식"));
    docs = settled();
    EXPECT_EQ(docs.at(QStringLiteral("memo.docx")).id(), memoId);
    EXPECT_EQ(docs.at(QStringLiteral("memo.docx")).status(), QStringLiteral("ready"));
    EXPECT_EQ(docs.at(QStringLiteral("memo.docx")).content(), QStringLiteral("회의록 초안\napple river house"));

    // A delete while the helper is down is kept and replayed on its return.
    const QString deckId = docs.at(QStringLiteral("deck.pptx")).id();
    // Starting is forbidden before the stop; the other way round the supervisor could revive the
    // helper in between.
    agent->allowStart = false;
    agent->stop();
    runTask(manager->deleteDocument(deckId));
    // The local row goes at once, while the id is kept so that the helper's copy can be removed
    // later.
    EXPECT_EQ(runTask(store->pendingDeletes()), QStringList{deckId});
    EXPECT_FALSE(runTask(store->byId(deckId)));
    agent->allowStart = true;
    // The process must be running as well, so a ready phase left from before the stop is not
    // enough by itself.
    ASSERT_TRUE(waitUntil([&] { return supervisor->phase() == KnowledgePhase::ready && agent->process
                                       && agent->process->state() == QProcess::Running; },
                          60'000))
        << log.join('\n').toStdString();
    // Asks the engine until it really answers; calls that throw while the connection is coming
    // back count as not yet. An answer for memo also shows that its vectors survived the restart.
    ASSERT_TRUE(waitUntil([&] {
        try {
            return !runTask(supervisor->engine().documentVectors({memoId})).isEmpty();
        } catch (...) {
            return false;
        }
    }, 30'000));
    // Still in the helper until the replay.
    EXPECT_FALSE(runTask(supervisor->engine().documentVectors({deckId})).isEmpty());
    runTask(manager->resumePending());
    EXPECT_TRUE(runTask(store->pendingDeletes()).isEmpty());
    EXPECT_TRUE(runTask(supervisor->engine().documentVectors({deckId})).isEmpty());
    // The replay removed the recorded document only.
    EXPECT_FALSE(runTask(supervisor->engine().documentVectors({memoId})).isEmpty());
}

}  // namespace
}  // namespace orv::test
