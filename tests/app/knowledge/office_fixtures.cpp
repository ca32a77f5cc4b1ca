/*
 * Builds small ZIP, PDF and Office files in memory as test input. The three Office builders put
 * escaped text into minimal XML parts and pass them to makeZip, which writes a temporary archive
 * and returns its bytes. The PDF path turns each text into a content stream and numbers the
 * objects by hand. Failures are reported through gtest expectations, so these functions belong
 * inside a running test.
 */
#include "tests/app/knowledge/office_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <zip.h>

namespace orv::test {

// The archive goes through a file in a temporary directory that is deleted on return, so the bytes
// are read back before that. EXPECT is used because ASSERT cannot return from a function with a
// result.
QByteArray makeZip(const QList<QPair<QString, QByteArray>>& members)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.zip"));
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    if (!z)
        return {};
    for (const auto& [name, bytes] : members) {
        // With a last argument of 0 libzip neither copies nor frees the buffer. It reads it only
        // in zip_close, so the members must stay alive until then; the caller's list does.
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        // A name that occurs twice replaces the earlier entry instead of failing.
        const zip_int64_t index = zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        EXPECT_GE(index, 0);
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    }
    // libzip compresses and writes the file here, so reading must come after it.
    EXPECT_EQ(zip_close(z), 0);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

namespace {

// Writes little-endian, as ZIP requires: 0x01020304 becomes 04 03 02 01. The four bytes must
// already exist; nothing is inserted.
void putU32(QByteArray& bytes, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// The archive is taken by value, so the caller's copy stays intact. The uncompressed size sits 22
// bytes into a local header and 24 into a central one. Compressed sizes and checksums are left
// alone, so the data can still be located and inflated.
QByteArray withDeclaredSizes(QByteArray zip, quint32 declared)
{
    for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4))
        putU32(zip, at + 22, declared);
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4))
        putU32(zip, at + 24, declared);
    return zip;
}

// The text is placed as it stands, in Latin-1, inside a PDF literal string, so it should be plain
// characters without parentheses or backslashes.
QByteArray makePdf(const QStringList& pages)
{
    QList<QByteArray> streams;
    for (const QString& page : pages)
        streams << (page.isEmpty() ? QByteArray() : "BT /F1 18 Tf 72 700 Td (" + page.toLatin1() + ") Tj ET");
    return makePdfOfStreams(streams);
}

// Object numbers are fixed by position: 1 catalog, 2 page tree, 3 font, then a page and its
// content in pairs. Page i is 4 + 2i and its stream 5 + 2i, so two pages use 4, 5, 6 and 7. Adding
// an object before the pairs would shift every reference.
QByteArray makePdfOfStreams(const QList<QByteArray>& streams)
{
    QList<QByteArray> objects;
    const int n = int(streams.size());
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    for (int i = 0; i < n; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(n) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < n; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents "
                       + QByteArray::number(5 + 2 * i) + " 0 R >>";
        objects << "<< /Length " + QByteArray::number(streams[i].size()) + " >>\nstream\n" + streams[i]
                       + "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, because the table must point at the
        // first byte of "N 0 obj".
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count is one more than the objects because entry 0 heads the free list. Each entry must
    // be exactly 20 bytes, hence the ten-digit padding and the space before each newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

namespace {

QByteArray escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

}  // namespace

QByteArray docxOf(const QStringList& paragraphs)
{
    QByteArray body;
    for (const QString& p : paragraphs)
        body += "<w:p><w:r><w:t>" + escaped(p) + "</w:t></w:r></w:p>";
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                           "<w:body>"
                           + body + "</w:body></w:document>";
    return makeZip({{QStringLiteral("[Content_Types].xml"), "<Types/>"}, {QStringLiteral("word/document.xml"), xml}});
}

// Slide parts are numbered from 1. The namespace URIs are just the letters p and a, so text is
// found by element name, not by the standard URI.
QByteArray pptxOf(const QStringList& slides)
{
    QList<QPair<QString, QByteArray>> members{{QStringLiteral("[Content_Types].xml"), "<Types/>"}};
    for (int i = 0; i < slides.size(); ++i) {
        const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                               "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>"
                               + escaped(slides[i]) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
        members << qMakePair(QStringLiteral("ppt/slides/slide%1.xml").arg(i + 1), xml);
    }
    return makeZip(members);
}

// Inline strings make a shared string table unnecessary. Cells carry no reference, so their place
// in the row is their only position; an empty text still writes a cell and keeps later ones in
// their columns.
QByteArray xlsxOf(const QList<QList<QStringList>>& sheets)
{
    QList<QPair<QString, QByteArray>> members{{QStringLiteral("[Content_Types].xml"), "<Types/>"}};
    for (int i = 0; i < sheets.size(); ++i) {
        QByteArray rows;
        for (const QStringList& row : sheets[i]) {
            rows += "<row>";
            for (const QString& cell : row)
                rows += "<c t=\"inlineStr\"><is><t>" + escaped(cell) + "</t></is></c>";
            rows += "</row>";
        }
        const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>" + rows
                               + "</sheetData></worksheet>";
        members << qMakePair(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), xml);
    }
    return makeZip(members);
}

// Creates missing parent folders and replaces an existing file. A failed ASSERT leaves only this
// function, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace orv::test
