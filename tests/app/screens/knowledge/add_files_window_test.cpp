// "파일 추가" in the real main window over the app library's own services:
// the host's knowledge channel answers "pickFiles" from a stand-in open
// panel, and the sources section shows the import's report and the new row.
// Screenshots go to $ORVANE_SCREENSHOT_DIR when that is set.

#include "tests/app/screens/notes/library_window_fixture.h"

#include "app/knowledge/documents/document_store.h"
#include "app/screens/knowledge/models/knowledge_screens.h"
#include "app/screens/knowledge/models/knowledge_tab.h"
#include "host/services/knowledge_channel.h"

#include <QFile>

namespace orv::test {
namespace {

// The open panel, answering with the test's paths.
struct PickedPanels : host::FilePanels {
    QStringList answer;
    QList<OpenOptions> opened;
    QCoro::Task<QStringList> openFiles(OpenOptions options) override
    {
        opened << options;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString) override { co_return std::nullopt; }
};

class AddFilesWindowTest : public LibraryWindowFixture {
protected:
    void SetUp() override
    {
        LibraryWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        host = std::make_unique<host::KnowledgeChannel>(panels);
    }
    void TearDown() override
    {
        host.reset();
        LibraryWindowFixture::TearDown();
    }
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    std::shared_ptr<PickedPanels> panels = std::make_shared<PickedPanels>();
    std::unique_ptr<host::KnowledgeChannel> host;
};

TEST_F(AddFilesWindowTest, TheHeaderButtonImportsThePickedFilesAndShowsTheReport)
{
    KnowledgeScreens* screens = models->knowledgeScreens();
    ASSERT_NE(screens, nullptr);
    models->mainWindowState()->setSection(Section::sources);
    ASSERT_TRUE(has(QStringLiteral("document-drop-zone")));

    panels->answer = {file(QStringLiteral("회의록.md"), "# 회의록\n예산을 줄였습니다.\n"),
                      file(QStringLiteral("녹음.wav"), "RIFF")};
    ASSERT_TRUE(click(QStringLiteral("add-files")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("sources-snack")) == QStringLiteral("1개 추가, 1개 미지원 형식"); }))
        << text(QStringLiteral("sources-snack")).toStdString();
    ASSERT_EQ(panels->opened.size(), 1);
    EXPECT_EQ(panels->opened.front().acceptLabel, QStringLiteral("추가"));

    // The new document is listed (no helper runs here: it waits).
    const auto pending = runTask(locator->services().get<DocumentStore>()->documentsWithStatus({QStringLiteral("pending")}));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.front().name, QStringLiteral("회의록.md"));
    ASSERT_TRUE(has(QStringLiteral("doc-row-") + pending.front().id));
    EXPECT_EQ(screens->knowledge()->subtitle(), QStringLiteral("문서 1개 · 검색 가능 0개"));
    screenshot(QStringLiteral("sources-add-files-report"));

    // The same file again is skipped, and the report says so.
    panels->answer = {home.filePath(QStringLiteral("회의록.md"))};
    ASSERT_TRUE(click(QStringLiteral("add-files")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("sources-snack")) == QStringLiteral("1개 건너뜀(이미 있음)"); }))
        << text(QStringLiteral("sources-snack")).toStdString();
    EXPECT_EQ(panels->opened.size(), 2);
}

}  // namespace
}  // namespace orv::test
