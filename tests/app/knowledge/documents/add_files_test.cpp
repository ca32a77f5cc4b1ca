// "파일 추가" of the sources screen: the open panel's answer goes through the
// real import, and the snack bar gets the report or the failure.
#include "app/core/user_text.h"
#include "app/core/parse_exception.h"
#include "app/database/app_database.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "app/knowledge/documents/knowledge_search_service.h"
#include "tests/app/knowledge/office_fixtures.h"
#include "tests/app/knowledge/scripted_helper.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace orv::test {
namespace {

// Members are destroyed in reverse order, so the manager goes before the extractor, helper, store
// and database it points to, and the temporary directory goes last.
class AddFilesTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString p = dir.filePath(name);
        writeFile(p, bytes);
        return p;
    }
    // The snack bars one "파일 추가" showed.
    QStringList addWith(KnowledgeSearchService& service)
    {
        // Collecting every text rather than the last one lets the tests also prove that exactly
        // one snack bar, or none, was shown.
        QStringList snacks;
        runTask(service.addFilesFromPicker([&snacks](const QString& text) { snacks << text; }));
        return snacks;
    }

    QTemporaryDir dir;
    AppDatabase db{dir.filePath(QStringLiteral("app.db"))};
    DocumentStore store{db};
    ScriptedEngine helper;
    DocumentTextExtractor extractor{nullptr};
    DocumentManager manager{&helper.engine(), [] { return true; }, &extractor, &store};
};

TEST_F(AddFilesTest, ThePickedPathsAreImportedAndTheReportShown)
{
    const QString a = write(QStringLiteral("picked/a.md"), "# 회의록\n예산");
    write(QStringLiteral("picked/sub/b.txt"), "일정");
    const QString other = write(QStringLiteral("c.wav"), "RIFF");
    int picks = 0;
    // The picker reads this list by reference each time it runs, so assigning to it below changes
    // the answer of the next pick without building a new service.
    QStringList answer{dir.filePath(QStringLiteral("picked")), other};
    KnowledgeSearchService service(&helper.engine(), &store, &manager, [&]() -> QCoro::Task<QStringList> {
        ++picks;
        co_return answer;
    });
    // The folder is walked into its subfolder, which gives a.md and sub/b.txt; c.wav, named
    // directly, is the unsupported one.
    EXPECT_EQ(addWith(service), QStringList{QStringLiteral("2개 추가, 1개 미지원 형식")});
    EXPECT_EQ(picks, 1);
    // The report comes back when files are registered, not when they are indexed, so the queue has
    // to drain before ready documents are counted.
    ASSERT_TRUE(waitUntil([&] { return manager.pendingCount() == 0; }));
    EXPECT_EQ(runTask(store.readyDocuments()).size(), 2u);

    // The same folder again: nothing new, and the report says so.
    answer = {dir.filePath(QStringLiteral("picked"))};
    EXPECT_EQ(addWith(service), QStringList{QStringLiteral("2개 건너뜀(이미 있음)")});
    // One path is already imported and the other was never written, so a single answer yields both
    // a skip and a read failure.
    answer = {a, dir.filePath(QStringLiteral("gone.md"))};
    EXPECT_EQ(addWith(service), QStringList{QStringLiteral("1개 건너뜀(이미 있음), 1개 읽기 실패")});
}

TEST_F(AddFilesTest, ACancelledPanelShowsNothingAndFailuresShowTheirMessage)
{
    struct Case {
        const char* what;
        std::function<QCoro::Task<QStringList>()> picker;
        QStringList snacks;
    };
    const std::vector<Case> cases{
        {"cancelled", []() -> QCoro::Task<QStringList> { co_return QStringList(); }, {}},
        {"host error",
         []() -> QCoro::Task<QStringList> {
             // The co_return after the throw keeps this lambda a coroutine, so the exception is
             // held in the task and surfaces when it is awaited, not when the picker is called.
             throw ParseException(QStringLiteral("파일을 열 수 없습니다"));
             co_return QStringList();
         },
         {QStringLiteral("파일을 추가하지 못했습니다: 파일을 열 수 없습니다")}},
        {"other failure",
         []() -> QCoro::Task<QStringList> {
             // Unlike ParseException, whose message is shown as it stands, this type goes through
             // userFailureText before it reaches the snack bar.
             throw std::runtime_error("panel crashed");
             co_return QStringList();
         },
         // An internal text is not shown: the user gets a Korean sentence.
         {QStringLiteral("파일을 추가하지 못했습니다: ") + userFailureText(QStringLiteral("panel crashed"))}},
    };
    for (const Case& c : cases) {
        KnowledgeSearchService service(&helper.engine(), &store, &manager, c.picker);
        EXPECT_EQ(addWith(service), c.snacks) << c.what;
    }
    // None of the three pickers returned a path, so no document may have been registered either.
    EXPECT_TRUE(runTask(store.documentsWithStatus({QStringLiteral("pending"), QStringLiteral("ready")})).empty());

    // Without the import there is nothing to add with, and the panel is not shown.
    int picks = 0;
    // The null manager is what takes the import away; the picker would succeed, so a count of zero
    // shows it was never asked.
    KnowledgeSearchService alone(&helper.engine(), &store, nullptr, [&]() -> QCoro::Task<QStringList> {
        ++picks;
        co_return QStringList{write(QStringLiteral("x.md"), "x")};
    });
    EXPECT_EQ(addWith(alone), QStringList{QStringLiteral("파일을 추가하지 못했습니다: 파일 가져오기를 쓸 수 없습니다")});
    EXPECT_EQ(picks, 0);
}

}  // namespace
}  // namespace orv::test
