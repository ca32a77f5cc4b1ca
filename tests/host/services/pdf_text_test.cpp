/*
 * Tests PDF text extraction from two sides: by calling extractPdfText directly, and by calling
 * KnowledgeChannel as the app would, over a Messenger both sides share. The PDFs are generated
 * into a temporary folder that goes away with the fixture. App-side calls are coroutines that
 * runTask carries to their end, so an error answer shows up as a thrown exception. File picking
 * ends in a fake panel that records the options it got and returns a preset list. The last test
 * drives UpdaterChannel over a messenger of its own.
 */
#include "host/services/knowledge_channel.h"
#include "host/services/pdf_text.h"

#include "tests/app/knowledge/office_fixtures.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using orv::host::extractPdfText;

namespace {

using orv::test::makePdf;

class PdfTest : public ::testing::Test {
protected:
    // Returns the full path of the new file. QFile closes in its destructor, so the bytes are on
    // disk before the caller opens the path. A failed open is recorded as a test failure but does
    // not stop the test.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString p = dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
    QTemporaryDir dir;
};

TEST_F(PdfTest, OneTextPerPageInOrder)
{
    const QString p = write(QStringLiteral("three.pdf"),
                            makePdf({QStringLiteral("First page"), QStringLiteral("Second page"),
                                     QStringLiteral("Third page")}));
    const QStringList pages = extractPdfText(p);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages[0].trimmed(), QStringLiteral("First page"));
    EXPECT_EQ(pages[1].trimmed(), QStringLiteral("Second page"));
    EXPECT_EQ(pages[2].trimmed(), QStringLiteral("Third page"));
}

TEST_F(PdfTest, PagesWithoutTextGiveEmptyTexts)
{
    // A page without text still takes its place in the result, so index i stays page i + 1: three
    // blank pages give three empty strings, not an empty list.
    const QString p = write(QStringLiteral("blank.pdf"), makePdf({QString(), QString(), QString()}));
    EXPECT_EQ(extractPdfText(p), (QStringList{QString(), QString(), QString()}));
}

TEST_F(PdfTest, UnreadableAndLockedFilesGiveTheirErrors)
{
    const QString plain = write(QStringLiteral("plain.pdf"), makePdf({QStringLiteral("Secret")}));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    // The locked file can only be made with qpdf, so a machine without the tool fails this test
    // rather than skipping it.
    ASSERT_FALSE(qpdf.isEmpty());
    // The encryption options are the user password, the owner password and the key length, closed
    // by "--". The user password is the one needed to open the file, so reading without it has to
    // fail. execute blocks until qpdf exits, and a failed start gives a negative result that also
    // fails the comparison with 0.
    ASSERT_EQ(QProcess::execute(qpdf, {QStringLiteral("--encrypt"), QStringLiteral("user-pw"),
                                       QStringLiteral("owner-pw"), QStringLiteral("256"), QStringLiteral("--"),
                                       plain, locked}),
              0);
    struct Case {
        QString path;
        const char* code;
        const char* message;
    };
    // A file that is not a PDF and a path that does not exist share one code and message; only the
    // password case has its own.
    const Case cases[] = {
        {locked, "pdf_locked", "암호로 잠긴 PDF입니다"},
        {write(QStringLiteral("text.pdf"), "hello, not a pdf"), "pdf_open_failed", "PDF를 열 수 없습니다"},
        {dir.filePath(QStringLiteral("missing.pdf")), "pdf_open_failed", "PDF를 열 수 없습니다"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            // The result is dropped because only the exception matters; reaching the next line
            // means none was thrown.
            extractPdfText(c.path);
            ADD_FAILURE() << "no error";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), QString::fromUtf8(c.code));
            EXPECT_EQ(e.platformMessage(), QString::fromUtf8(c.message));
            // The details carry the path exactly as it was passed in, which lets the receiver tell
            // which file failed.
            EXPECT_EQ(e.details(), Value(c.path));
        }
    }
}

// The channel answers through the messenger, from the app's side.
class KnowledgeChannelTest : public PdfTest {
protected:
    // Stands in for the native file dialogs. openFiles returns a copy of answer, so the preset
    // survives for later calls until a test changes it, and seen grows by one entry per call.
    struct FakePanels : host::FilePanels {
        QCoro::Task<QStringList> openFiles(OpenOptions o) override
        {
            seen.push_back(o);
            co_return QStringList(answer);
        }
        QCoro::Task<std::optional<QString>> saveFile(QString) override { co_return std::nullopt; }
        std::vector<OpenOptions> seen;
        QStringList answer;
    };
    // Builds a fresh app-side channel for one call. The channel is a local, which works because
    // runTask returns only after the task has finished, failed or timed out.
    Value call(const QString& method, Value args = {})
    {
        MethodChannel app(host::KnowledgeChannel::kName, ChannelSide::App, &messenger);
        return orv::test::runTask(app.invokeMethod(method, std::move(args)));
    }
    // Declaration order matters: the channel takes the messenger's address and the panels when it
    // is built, and members are destroyed in reverse, so the channel goes while the messenger
    // still exists.
    Messenger messenger;
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
    host::KnowledgeChannel channel{panels, &messenger};
};

TEST_F(KnowledgeChannelTest, ExtractsOnTheChannel)
{
    const QString p = write(QStringLiteral("two.pdf"), makePdf({QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    // The argument is the bare path string, not a map with a "path" key; the next test shows that
    // such a map is refused.
    const Value v = call(QStringLiteral("extractPdfText"), p);
    ASSERT_TRUE(v.is<ValueList>());
    ASSERT_EQ(v.toList().size(), 2u);
    EXPECT_EQ(v.toList()[1].toString().trimmed(), QStringLiteral("Beta"));
}

TEST_F(KnowledgeChannelTest, BadArgumentsAndUnknownMethods)
{
    // A null, a map and a number are all the wrong kind of argument, and they get the same error
    // with null details.
    for (const Value& args : {Value(), Value(ValueMap{{QStringLiteral("path"), Value("x.pdf")}}), Value(3)}) {
        try {
            call(QStringLiteral("extractPdfText"), args);
            ADD_FAILURE() << "no error";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("bad_args"));
            EXPECT_EQ(e.platformMessage(), QStringLiteral("path required"));
            EXPECT_TRUE(e.details().isNull());
        }
    }
    // Method names are case sensitive. The capital E makes this an unknown method, which throws
    // another exception type than a known method with bad arguments.
    EXPECT_THROW(call(QStringLiteral("ExtractPdfText"), QStringLiteral("x")), MissingPluginException);
}

TEST_F(KnowledgeChannelTest, PickFilesAnswersThePanelsChoice)
{
    panels->answer = {QStringLiteral("/a/b.pdf"), QStringLiteral("/a/folder")};
    // 42 names no purpose, yet the pick goes ahead with the add label and with folders allowed
    // instead of failing.
    EXPECT_EQ(call(QStringLiteral("pickFiles"), Value(42)),
              Value(ValueList{Value("/a/b.pdf"), Value("/a/folder")}));
    ASSERT_EQ(panels->seen.size(), 1u);
    EXPECT_EQ(panels->seen[0].acceptLabel, QStringLiteral("추가"));
    EXPECT_TRUE(panels->seen[0].folders);
    // An empty choice answers an empty list, not null, so the app can handle both results the same
    // way.
    panels->answer = {};
    EXPECT_EQ(call(QStringLiteral("pickFiles")), Value(ValueList{}));
}

// The purpose the app names decides the chooser's button, folders and filter.
TEST_F(KnowledgeChannelTest, PickFilesSaysWhatThePickIsFor)
{
    using Formats = host::FilePanels::OpenOptions::Formats;
    // A null purpose must give the same options as "documents", so the app may leave the argument
    // out.
    const struct {
        Value purpose;
        host::FilePanels::OpenOptions want;
    } cases[] = {
        {Value(), {QStringLiteral("추가"), false, true, Formats::documents}},
        {Value("documents"), {QStringLiteral("추가"), false, true, Formats::documents}},
        {Value("notes"), {QStringLiteral("가져오기"), false, false, Formats::noteFiles}},
        {Value("model"), {QStringLiteral("가져오기"), false, false, Formats::any}},
        {Value("pack"), {QStringLiteral("설치"), false, true, Formats::any}},
    };
    for (const auto& c : cases) {
        // Without this the size check below would count the picks of earlier rows, and seen[0]
        // would stay the first row's options.
        panels->seen.clear();
        call(QStringLiteral("pickFiles"), c.purpose);
        ASSERT_EQ(panels->seen.size(), 1u);
        EXPECT_EQ(panels->seen[0], c.want) << c.purpose.toString().toStdString();
    }
    const auto documents = host::openFilters({QStringLiteral("추가"), false, true, Formats::documents});
    ASSERT_EQ(documents.size(), 2);
    EXPECT_EQ(documents[0].globs, (QStringList{"*.pdf", "*.md", "*.markdown", "*.txt", "*.docx", "*.pptx", "*.xlsx"}));
    EXPECT_TRUE(documents[1].globs.isEmpty());
    const auto notes = host::openFilters({QStringLiteral("가져오기"), false, false, Formats::noteFiles});
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].globs, QStringList{QStringLiteral("*.sknote")});
    // Only the label is given, so the formats stay at their default, and that yields no filters at
    // all.
    EXPECT_TRUE(host::openFilters({QStringLiteral("가져오기")}).isEmpty());
}

TEST_F(KnowledgeChannelTest, DropsAndFindReachTheApp)
{
    std::vector<MethodCall> received;
    MethodChannel app(host::KnowledgeChannel::kName, ChannelSide::App, &messenger);
    // The handler holds received by reference, so the vector is declared before the channel and
    // outlives it.
    app.setMethodCallHandler([&](MethodCall c) -> QCoro::Task<Value> {
        received.push_back(c);
        co_return Value();
    });
    channel.reportDrop({QStringLiteral("/x/1.pdf"), QStringLiteral("/x/2.docx"), QStringLiteral("/x/dir")});
    // An empty drop must not be sent. Three reports are made here but two calls arrive, so
    // received[1] is already the find.
    channel.reportDrop({});
    channel.sendFind();
    // No event loop runs between the reports and this check, so the calls have to reach the
    // handler before reportDrop and sendFind return.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, QStringLiteral("onDrop"));
    EXPECT_EQ(received[0].arguments,
              Value(ValueList{Value("/x/1.pdf"), Value("/x/2.docx"), Value("/x/dir")}));
    EXPECT_EQ(received[1].method, QStringLiteral("find"));
    EXPECT_TRUE(received[1].arguments.isNull());
}

TEST(UpdaterChannel, NoUpdaterOnThisPlatform)
{
    Messenger messenger;
    host::UpdaterChannel updater(&messenger);
    MethodChannel app(host::UpdaterChannel::kName, ChannelSide::App, &messenger);
    // "available" answers false and "check" answers null, so the app may call both without an
    // error; "install" has no answer at all and throws.
    EXPECT_EQ(orv::test::runTask(app.invokeMethod(QStringLiteral("available"))), Value(false));
    EXPECT_EQ(orv::test::runTask(app.invokeMethod(QStringLiteral("check"))), Value());
    EXPECT_THROW(orv::test::runTask(app.invokeMethod(QStringLiteral("install"))), MissingPluginException);
}

}  // namespace
