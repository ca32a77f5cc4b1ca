// Documents without a helper process: the store's statements, text
// extraction of every format and its refusals, the import's decisions, the
// queue against a scripted helper, and the search's terms and scores.
#include "app/database/app_database.h"
#include "app/knowledge/documents/document_manager.h"
#include "app/knowledge/documents/document_store.h"
#include "app/knowledge/documents/document_text_extractor.h"
#include "app/knowledge/documents/knowledge_search_service.h"
#include "app/database/sql_database.h"
#include "tests/app/knowledge/office_fixtures.h"
#include "tests/app/knowledge/scripted_helper.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

QByteArray zipOf(const QList<QPair<QString, QByteArray>>& members)
{
    return makeZip(members);
}

// Declares the w prefix the bodies use, since an undeclared prefix would make the XML itself
// invalid and the tests would fail for the wrong reason.
QByteArray wordXml(const QByteArray& body)
{
    return "<w:document xmlns:w=\"w\"><w:body>" + body + "</w:body></w:document>";
}

// Offers two ways into extraction. One calls the file-reading step directly and returns its
// outcome; the other runs the whole extractor and catches its exception.
class DocumentsTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString p = dir.filePath(name);
        writeFile(p, bytes);
        return p;
    }
    // Runs on the calling thread and reports a refusal in the outcome's error field instead of
    // throwing.
    ExtractionOutcome extract(const QString& name, const QByteArray& bytes)
    {
        const QString p = write(name, bytes);
        return DocumentTextExtractor::extractInBackground(p, documentFormatOf(p));
    }
    // Gives back the message a user would see. Only ParseException is caught, so another kind of
    // exception fails the test; the fallback text matches no expected message.
    QString failureOf(const QString& name, const QByteArray& bytes)
    {
        DocumentTextExtractor extractor(nullptr);
        const QString p = write(name, bytes);
        try {
            runTask(extractor.extract(p));
        } catch (const ParseException& e) {
            return e.message();
        }
        return QStringLiteral("(no failure)");
    }

    QTemporaryDir dir;
    // Declared after the directory, so the database is closed before its files are deleted.
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("app.db")));
    DocumentStore store{*db};
};

TEST_F(DocumentsTest, TheStoreWritesOnlyWhatEachOperationNames)
{
    const QString id = runTask(store.insertImported(11, QStringLiteral("a.md"), 5, QStringLiteral("md"),
                                                    QStringLiteral("file:///a.md")));
    auto doc = *runTask(store.byId(id));
    EXPECT_EQ(doc.status(), QStringLiteral("pending"));
    // The import writes two records in one call, the document and the processed entry that later
    // imports compare by size 5 and time 11.
    EXPECT_EQ(*runTask(store.processedByUri(QStringLiteral("file:///a.md"))),
              (ProcessedRecord{QStringLiteral("file:///a.md"), id, 5, 11}));

    runTask(store.setStatus(id, QStringLiteral("failed"), QStringLiteral("x")));
    // A status set without an error clears the earlier one, so a retried document does not keep
    // its old failure.
    runTask(store.setStatus(id, QStringLiteral("indexing")));
    EXPECT_FALSE(runTask(store.byId(id))->error());
    runTask(store.saveText(id, QStringLiteral("본문"), 3));
    // Likewise, saving text without a page count clears the 3 stored just before.
    runTask(store.saveText(id, QStringLiteral("본문 2")));
    EXPECT_FALSE(runTask(store.byId(id))->pageCount());
    runTask(store.markReady(id, 4));
    doc = *runTask(store.byId(id));
    EXPECT_EQ(doc.chunkCount(), 4);
    EXPECT_TRUE(doc.embeddedAt());
    EXPECT_EQ(runTask(store.readyDocuments()).size(), 1u);
    // An empty set of statuses means no rows, not every row.
    EXPECT_TRUE(runTask(store.documentsWithStatus({})).empty());
    // Drops all that came from extraction and indexing, while the name and size from the import
    // stay.
    runTask(store.resetToPending(id));
    doc = *runTask(store.byId(id));
    EXPECT_EQ(doc.name(), QStringLiteral("a.md"));
    EXPECT_EQ(doc.sizeBytes(), 5);
    EXPECT_FALSE(doc.content());
    EXPECT_FALSE(doc.chunkCount());
    EXPECT_FALSE(doc.embeddedAt());
    EXPECT_EQ(doc.status(), QStringLiteral("pending"));
    EXPECT_FALSE(runTask(store.contentOf(id)));
    // contentOf cuts at 400 characters, not bytes: each of these takes three bytes in UTF-8, so a
    // cut by bytes would return far fewer.
    runTask(store.saveText(id, QString(500, u'가')));
    EXPECT_EQ(runTask(store.contentOf(id))->size(), 400);
    // The change must reach both records: the new time 12 is read from the processed entry, the
    // new size 6 from the document.
    runTask(store.markChanged(id, 12, 6, QStringLiteral("file:///a.md")));
    EXPECT_EQ(runTask(store.processedByUri(QStringLiteral("file:///a.md")))->modifiedAt, 12);
    EXPECT_EQ(runTask(store.byId(id))->sizeBytes(), 6);

    // The library leaves meetings out and orders one millisecond's imports by name.
    runTask(store.insertImported(1, QStringLiteral("회의"), 1, QStringLiteral("meeting"), QStringLiteral("skmeeting:m")));
    runTask(db->execute(QStringLiteral("UPDATE documents SET created_at = 7")));
    const QString b = runTask(store.insertImported(1, QStringLiteral("B.txt"), 1, QStringLiteral("txt"),
                                                   QStringLiteral("file:///B.txt")));
    // Gives all rows the same creation time so that only the name can decide. B.txt was added last
    // yet comes first, because capital B sorts before small a.
    runTask(db->execute(QStringLiteral("UPDATE documents SET created_at = 7")));
    auto library = store.watchLibrary();
    const auto listed = runTask(library->next());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, QStringLiteral("B.txt"));
    EXPECT_EQ(listed[1].name, QStringLiteral("a.md"));
    // The key is what follows the scheme in the address: skmeeting:m gives m.
    EXPECT_EQ(runTask(store.meetingDocuments()).keys(), QStringList{QStringLiteral("m")});

    // Deleting takes the processed record along.
    runTask(store.remove(b));
    EXPECT_FALSE(runTask(store.processedByUri(QStringLiteral("file:///B.txt"))));

    // Pending deletes: oldest first, one row per id, the prefix taken literally.
    runTask(db->execute(QStringLiteral("INSERT INTO settings (key, value) VALUES ('pendingXremote_delete:zz', '1')")));
    // The value is the time of the delete in milliseconds; this one lies far before the current
    // clock, so it sorts ahead of the entry recorded next.
    runTask(db->execute(QStringLiteral("INSERT INTO settings (key, value) VALUES ('pending_remote_delete:old', '1000000000000')")));
    runTask(store.recordPendingDelete(QStringLiteral("new")));
    runTask(store.recordPendingDelete(QStringLiteral("new")));
    // Recording the same id twice leaves one row. The key with an X is absent: an underscore is a
    // wildcard in SQL LIKE, so an unescaped prefix would have matched it.
    EXPECT_EQ(runTask(store.pendingDeletes()), (QStringList{QStringLiteral("old"), QStringLiteral("new")}));
    // The result is the number of rows removed.
    EXPECT_EQ(runTask(store.clearPendingDelete(QStringLiteral("old"))), 1);
    EXPECT_EQ(runTask(store.pendingDeletes()), QStringList{QStringLiteral("new")});
}

TEST_F(DocumentsTest, FormatsFollowTheLastExtension)
{
    // Only the file name's last dot counts, and case does not. A name that merely starts with a
    // dot has no extension, and neither has a name whose only dot is in its directory.
    const struct {
        const char* name;
        const char* format;
    } cases[] = {{"report.final.PDF", "pdf"}, {"a.markdown", "md"}, {".md", ""},      {"README", ""},
                 {"x.TXT", "txt"},            {"deck.pptx", "pptx"}, {"old.doc", ""}, {"dir.x/y", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(documentFormatOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.format)) << c.name;
}

TEST_F(DocumentsTest, TextFilesDecodeByTheirMark)
{
    const QString encoding = QStringLiteral("인코딩을 인식할 수 없습니다 (UTF-8 텍스트만 지원)");
    // The literal is split because a, b and c are hex digits and would otherwise be read as a
    // continuation of the last escape.
    EXPECT_EQ(decodeTextFile(QByteArray("\xEF\xBB\xBF" "abc")), QStringLiteral("abc"));
    // The explicit length keeps the zero bytes, at which a plain literal would end. After the
    // mark, 61 00 is the letter a and 00 AC is U+AC00; the next line has the same units with the
    // bytes swapped.
    EXPECT_EQ(decodeTextFile(QByteArray("\xFF\xFE" "a\0\x00\xAC", 6)), QStringLiteral("a가"));
    EXPECT_EQ(decodeTextFile(QByteArray("\xFE\xFF\0a\xAC\x00", 6)), QStringLiteral("a가"));
    // One byte after the mark is half a unit, so the file is refused and not cut short.
    EXPECT_EQ(extract(QStringLiteral("odd.txt"), QByteArray("\xFF\xFE" "a", 3)).error, encoding);
    // C3 opens a two-byte sequence, but 28 cannot continue one; invalid UTF-8 fails the whole file
    // instead of yielding replacement characters.
    EXPECT_EQ(extract(QStringLiteral("bad.md"), QByteArray("ok \xC3\x28")).error, encoding);
    // Text made only of spaces, line ends and page breaks counts as no text.
    EXPECT_EQ(failureOf(QStringLiteral("blank.txt"), " \n\f \n"), QStringLiteral("추출할 텍스트가 없습니다"));
}

TEST_F(DocumentsTest, PdfPagesAreJoinedRejoined)
{
    // A single line end inside Korean text is dropped, since the break may fall within a word;
    // between Latin words it becomes a space. Longer runs shrink to one blank line, and carriage
    // returns count as line ends. The last case also loses its outer spaces and the mark at its
    // end.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"회의\n록", "회의록"},
        {"apple\nriver", "apple river"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"a\r\nb\rc", "a b c"},
        {"  x \t  y  \n\n  z\xEF\xBB\xBF ", "x y\n\nz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeExtractedText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(DocumentsTest, WordSlidesAndSheetsKeepTheirStructure)
{
    // Covers tabs, a line break, trailing spaces, deleted text and a table in one body. The
    // deleted text must vanish, the spaces after c are cut, and the table cell comes out as a
    // paragraph of its own.
    const QByteArray docx = zipOf({{QStringLiteral("word/document.xml"),
                                    wordXml("<w:p><w:r><w:t>first</w:t></w:r></w:p><w:p><w:pPr><w:tabs><w:tab/><w:tab/></w:tabs></w:pPr><w:r><w:t>a</w:t>"
                                            "<w:tab/><w:t>b</w:t><w:br/><w:t>c   </w:t></w:r></w:p>"
                                            "<w:p><w:del><w:delText>gone</w:delText></w:del><w:r><w:t>d</w:t></w:r></w:p>"
                                            "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>")}});
    EXPECT_EQ(extract(QStringLiteral("w.docx"), docx).text, QStringLiteral("first\n\t\ta\tb\nc\nd\ncell"));

    // The slides go in as 10, 2, 1, so neither archive order nor text order, which would put 10
    // before 2, gives the expected result.
    QList<QPair<QString, QByteArray>> slides;
    for (int n : {10, 2, 1})
        slides << qMakePair(QStringLiteral("ppt/slides/slide%1.xml").arg(n),
                            "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><a:p><a:r><a:t>s" + QByteArray::number(n)
                                + "</a:t></a:r></a:p></p:sld>");
    // Lies under the slides folder without being a slide; the count of three shows it is passed
    // over.
    slides << qMakePair(QStringLiteral("ppt/slides/_rels/slide1.xml.rels"), QByteArray("<x/>"));
    const ExtractionOutcome deck = extract(QStringLiteral("d.pptx"), zipOf(slides));
    EXPECT_EQ(deck.text, QStringLiteral("s1\fs2\fs10"));
    EXPECT_EQ(deck.pageCount, 3);

    // Entries 0 to 9 carry a phonetic reading that must not appear in the text. Entry 10 is split
    // into two runs, which have to be joined to give rich.
    QByteArray shared = "<sst>";
    for (int i = 0; i < 10; ++i)
        shared += "<si><t>s" + QByteArray::number(i) + "</t><rPh><t>x</t></rPh></si>";
    shared += "<si><r><t>ri</t></r><r><t>ch</t></r></si></sst>";
    // Row by row: an empty cell between two values keeps its tab while trailing ones are cut; a
    // row without values is dropped; a cell missing from the file leaves no gap, whatever its
    // reference says; shared index 99 is out of range and reads as empty; inline runs are joined.
    const QByteArray sheet1 = "<worksheet><sheetData>"
                              "<row><c><v>x</v></c><c/><c><v>y</v></c><c></c></row>"
                              "<row><c/><c/></row>"
                              "<row><c r=\"A3\"><v>x</v></c><c r=\"C3\"><v>y</v></c></row>"
                              "<row><c t=\"s\"><v>99</v></c><c t=\"s\"><v>10</v></c><c t=\"s\"><v>1</v></c></row>"
                              "<row><c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>"
                              "</sheetData></worksheet>";
    // Sheet 10 is stored ahead of sheet 1, so its text coming last shows that sheets are ordered
    // by number.
    const ExtractionOutcome book = extract(
        QStringLiteral("b.xlsx"), zipOf({{QStringLiteral("xl/worksheets/sheet10.xml"), "<worksheet><row><c><v>ten</v></c></row></worksheet>"},
                                         {QStringLiteral("xl/worksheets/sheet1.xml"), sheet1},
                                         {QStringLiteral("xl/sharedStrings.xml"), shared}}));
    EXPECT_EQ(book.text, QStringLiteral("x\t\ty\nx\ty\n\trich\ts1\ninline\ften"));
    EXPECT_EQ(book.pageCount, 2);
    // Goes through the full extractor, since two sheets without any values have to end as a
    // failure and not as an empty text.
    EXPECT_EQ(failureOf(QStringLiteral("empty.xlsx"),
                        zipOf({{QStringLiteral("xl/worksheets/sheet1.xml"), "<worksheet><row><c/></row></worksheet>"},
                               {QStringLiteral("xl/worksheets/sheet2.xml"), "<worksheet/>"}})),
              QStringLiteral("추출할 텍스트가 없습니다"));
}

TEST_F(DocumentsTest, BrokenOrHostileOfficeFilesAreRefusedWithTheirMessage)
{
    const QString structure = QStringLiteral(" 문서를 분석할 수 없습니다 (손상되었거나 지원하지 않는 구조)");
    // A document type declaration is enough for refusal, so the external entity is never expanded
    // into the text.
    const QByteArray entity = "<!DOCTYPE w [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + wordXml("<w:p><w:r><w:t>&e;</w:t></w:r></w:p>");
    // Two messages deal with size and age; the rest share the structure message, led by the
    // format. In liar.docx the member holds over 5000 bytes but declares 100, and that mismatch is
    // refused. In declared.xlsx the sheets are tiny but declare 110 MiB each, so 220 MiB in total
    // is refused on the declared sizes alone.
    const struct {
        const char* name;
        QByteArray bytes;
        QString message;
    } cases[] = {
        {"old.docx", QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(64, '\0'),
         QStringLiteral("암호로 보호되었거나 이전 형식(.doc/.xls/.ppt) 문서입니다")},
        {"text.docx", "just text", QStringLiteral("docx") + structure},
        {"noslides.pptx", zipOf({{QStringLiteral("ppt/presentation.xml"), "<p/>"}}), QStringLiteral("pptx") + structure},
        {"nobody.docx", zipOf({{QStringLiteral("word/other.xml"), "<p/>"}}), QStringLiteral("docx") + structure},
        {"doctype.docx", zipOf({{QStringLiteral("word/document.xml"), entity}}), QStringLiteral("docx") + structure},
        {"badxml.docx", zipOf({{QStringLiteral("word/document.xml"), "<w:document><w:p>"}}), QStringLiteral("docx") + structure},
        {"latin1.docx", zipOf({{QStringLiteral("word/document.xml"), wordXml("<w:p><w:r><w:t>\xE9</w:t></w:r></w:p>")}}),
         QStringLiteral("docx") + structure},
        {"liar.docx", withDeclaredSizes(zipOf({{QStringLiteral("word/document.xml"), wordXml(QByteArray(5000, ' '))}}), 100),
         QStringLiteral("docx") + structure},
        {"declared.xlsx",
         withDeclaredSizes(zipOf({{QStringLiteral("xl/worksheets/sheet1.xml"), "<worksheet/>"},
                                  {QStringLiteral("xl/worksheets/sheet2.xml"), "<worksheet/>"}}),
                           110u * 1024 * 1024),
         QStringLiteral("문서의 압축 해제 크기가 너무 큽니다")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(QString::fromUtf8(c.name), c.bytes), c.message) << c.name;
    EXPECT_EQ(failureOf(QStringLiteral("x.rtf"), "x"), QStringLiteral("지원하지 않는 형식입니다"));
    DocumentTextExtractor extractor(nullptr);
    const auto missing = DocumentTextExtractor::extractInBackground(dir.filePath(QStringLiteral("gone.docx")),
                                                                    QStringLiteral("docx"));
    // A file that is gone is reported in the outcome like any other refusal, not thrown.
    EXPECT_EQ(missing.error, QStringLiteral("파일을 읽을 수 없습니다"));
}

TEST_F(DocumentsTest, TheSummaryNamesEachNonZeroCountInOrder)
{
    // The counts stand in the order added, updated, skipped, unsupported and too large. Read
    // failures have no number of their own: they are the length of the error list, one in the last
    // case. A report of nothing but zeros gets its own sentence.
    const struct {
        ImportReport report;
        const char* summary;
    } cases[] = {
        {{}, "추가할 파일이 없습니다"},
        {{2, 0, 0, 1, 0, {}}, "2개 추가, 1개 미지원 형식"},
        {{0, 1, 8, 0, 0, {}}, "1개 갱신, 8개 건너뜀(이미 있음)"},
        {{0, 0, 0, 0, 3, {QStringLiteral("a: b")}}, "3개 너무 큼(50MB 초과), 1개 읽기 실패"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.report.summary(), QString::fromUtf8(c.summary));
}

TEST_F(DocumentsTest, QueryTermsAndTheOverlapScore)
{
    // A Korean word is cut into overlapping pairs of syllables, so three syllables give two terms.
    EXPECT_EQ(queryTerms(QStringLiteral("회의록")), (QStringList{QStringLiteral("회의"), QStringLiteral("의록")}));
    // Terms are lower-cased and kept once, in order of first appearance, so the second ai adds
    // nothing.
    EXPECT_EQ(queryTerms(QStringLiteral("AI 모델 2024 ai")),
              (QStringList{QStringLiteral("ai"), QStringLiteral("모델"), QStringLiteral("2024")}));
    // Single characters make no term, which leaves this query without any.
    EXPECT_TRUE(queryTerms(QStringLiteral("a 1")).isEmpty());
    const QList<ChunkHit> hits = {{QStringLiteral("d1"), QStringLiteral("Nothing here"), 0.8, 1, 0},
                                  {QStringLiteral("d2"), QStringLiteral("AI 모델 overview"), 0.8, 2, 1},
                                  {QStringLiteral("d3"), QStringLiteral("ai only"), 0.9, 3, 2}};
    // The terms are ai and 모델. d1 has neither: 0.85 × 0.8 = 0.68. d2 has both: 0.68 + 0.15 = 0.83.
    // d3 has one but starts at 0.9: 0.765 + 0.075 = 0.84, which puts it just ahead of d2.
    const QList<ChunkHit> ranked = rerankByTermOverlap(QStringLiteral("AI 모델"), hits);
    ASSERT_EQ(ranked.size(), 3);
    EXPECT_EQ(ranked[0].documentId, QStringLiteral("d3"));
    EXPECT_NEAR(ranked[0].score, 0.85 * 0.9 + 0.075, 1e-12);
    EXPECT_EQ(ranked[1].documentId, QStringLiteral("d2"));
    EXPECT_NEAR(ranked[1].score, 0.83, 1e-12);
    EXPECT_NEAR(ranked[2].score, 0.68, 1e-12);
    // Page 1 belongs to d1, so the other fields travel with their hit when the order changes.
    EXPECT_EQ(ranked[2].page, 1);
    // Without terms the overlap adds nothing, but the similarity is still weighted by 0.85.
    EXPECT_NEAR(rerankByTermOverlap(QStringLiteral("a 1"), hits)[0].score, 0.85 * 0.9, 1e-12);
}

// The queue against a scripted helper.
class DocumentQueueTest : public DocumentsTest {
protected:
    // Returns once the files are registered; call settle() before looking at what the queue made
    // of them.
    ImportReport import(const QStringList& paths) { return runTask(manager.importPaths(paths), 120'000); }
    // The 50 MiB file takes a while on a busy machine.
    void settle() { ASSERT_TRUE(waitUntil([&] { return manager.pendingCount() == 0; }, 120'000)); }

    ScriptedEngine helper;
    // The manager reads this through its callback, so a test can take the helper away or bring it
    // back at any time.
    bool ready = true;
    DocumentTextExtractor extractor{nullptr};
    QStringList log;
    // Stays last: it uses the members above, and its log callback writes to the list declared
    // before it.
    DocumentManager manager{&helper.engine(), [this] { return ready; }, &extractor, &store,
                            [this](const QString& l) { log << l; }};
};

TEST_F(DocumentQueueTest, ImportsDecidePerFile)
{
    // A file of exactly the limit is accepted and one byte more is not.
    write(QStringLiteral("f/exact.txt"), QByteArray(DocumentManager::kMaxFileBytes, 'a'));
    write(QStringLiteral("f/over.txt"), QByteArray(DocumentManager::kMaxFileBytes + 1, 'a'));
    write(QStringLiteral("f/README"), "x");
    write(QStringLiteral("f/.md"), "x");
    write(QStringLiteral("f/notes/a.md"), "kept");
    write(QStringLiteral("f/notes/.old.md"), "hidden");
    write(QStringLiteral("f/.git/config.md"), "hidden");
    const QString missing = dir.filePath(QStringLiteral("nowhere.md"));
    // A hidden file is skipped inside a folder and unsupported when named.
    const ImportReport report = import({dir.filePath(QStringLiteral("f")), missing, dir.filePath(QStringLiteral("f/.md"))});
    // Added are exact.txt and notes/a.md. Unsupported are README and the .md named directly.
    // over.txt is too large, and the path that was never written is the read failure.
    EXPECT_EQ(report.summary(), QStringLiteral("2개 추가, 2개 미지원 형식, 1개 너무 큼(50MB 초과), 1개 읽기 실패"));
    EXPECT_EQ(report.errors, QStringList{missing + QStringLiteral(": 찾을 수 없습니다")});
    // The directory does not exist yet, so this is a read failure. Once created it is merely
    // empty, and the next call reports nothing to add.
    EXPECT_EQ(import({dir.filePath(QStringLiteral("empty"))}).summary(), QStringLiteral("1개 읽기 실패"));
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
    EXPECT_EQ(import({dir.filePath(QStringLiteral("empty"))}).summary(), QStringLiteral("추가할 파일이 없습니다"));
    settle();

    // A failed document is skipped like any unchanged one.
    write(QStringLiteral("bad.md"), "\xC3\x28");
    import({dir.filePath(QStringLiteral("bad.md"))});
    settle();
    const auto failed = runTask(store.documentsWithStatus({QStringLiteral("failed")}));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error, QStringLiteral("인코딩을 인식할 수 없습니다 (UTF-8 텍스트만 지원)"));
    EXPECT_EQ(import({dir.filePath(QStringLiteral("bad.md"))}).summary(), QStringLiteral("1개 건너뜀(이미 있음)"));
    EXPECT_EQ(manager.pendingCount(), 0);
}

TEST_F(DocumentQueueTest, WithoutTheHelperDocumentsWaitAndResume)
{
    // Set before the import, so the document never gets as far as the helper.
    ready = false;
    write(QStringLiteral("a.md"), "hello");
    import({dir.filePath(QStringLiteral("a.md"))});
    // The queue drains even without a helper: the document leaves it and stays pending in the
    // database, with no error.
    settle();
    auto pending = runTask(store.documentsWithStatus({QStringLiteral("pending")}));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_FALSE(pending[0].error);
    EXPECT_TRUE(helper.client.indexed.isEmpty());
    ready = true;
    // Documents waiting in the database are not picked up by the flag alone; this call puts them
    // back in the queue.
    runTask(manager.resumePending());
    settle();
    EXPECT_EQ(runTask(store.readyDocuments()).size(), 1u);

    // A refusal fails it with the helper's text.
    helper.client.refuseIndex = true;
    // Indexing a document that is already ready runs the helper step again, so the refusal turns
    // it into a failed one.
    runTask(manager.reindex(pending[0].id));
    settle();
    EXPECT_EQ(runTask(store.byId(pending[0].id))->error(), QStringLiteral("색인 실패: refused"));
}

TEST_F(DocumentQueueTest, PendingDeletesReplayUntilTheFirstFailure)
{
    // No documents with these ids exist; a delete the helper fails is recorded all the same.
    for (const char* id : {"one", "two", "three"}) {
        helper.client.failAllDeletes = true;
        runTask(manager.deleteDocument(QString::fromLatin1(id)));
        QTest::qWait(2);  // distinct record times
    }
    EXPECT_EQ(runTask(store.pendingDeletes()).size(), 3);
    helper.client.failAllDeletes = false;
    // Only the middle delete fails now. The first one goes through and is cleared, the second
    // stops the replay, and the third stays recorded although it would have succeeded.
    helper.client.failDeletes = {QStringLiteral("two")};
    runTask(manager.resumePending());
    EXPECT_EQ(runTask(store.pendingDeletes()), (QStringList{QStringLiteral("two"), QStringLiteral("three")}));
    // The log names the id at which the replay stopped.
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("[DocumentManager] pending delete two still failing: ")));
}

TEST_F(DocumentQueueTest, AnUnchangedMeetingWritesNothing)
{
    const QString id = runTask(manager.upsertMeetingDocument(QStringLiteral("본문"), QStringLiteral("회의 · 3월 7일"), 42,
                                                             QStringLiteral("skmeeting:m")));
    settle();
    // Taken after the queue has drained, so the first import's own indexing is already in the
    // count.
    const int indexed = int(helper.client.indexed.size());
    // Text, time and address are the same and only the name differs. That is treated as unchanged:
    // the same id comes back, nothing is queued, and the old name stays.
    EXPECT_EQ(runTask(manager.upsertMeetingDocument(QStringLiteral("본문"), QStringLiteral("다른 이름"), 42,
                                                    QStringLiteral("skmeeting:m"))),
              id);
    EXPECT_EQ(manager.pendingCount(), 0);
    EXPECT_EQ(runTask(store.byId(id))->name(), QStringLiteral("회의 · 3월 7일"));
    EXPECT_EQ(helper.client.indexed.size(), indexed);
}

}  // namespace
}  // namespace orv::test
