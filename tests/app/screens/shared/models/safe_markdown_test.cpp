// The one Markdown renderer: no form of image or raw HTML in the source
// reaches the rendered text, the article style, the answer look and which
// links count as web links.

#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/safe_markdown.h"
#include "tests/support/test_env.h"

#include <QAbstractTextDocumentLayout>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextFragment>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

// Counts what a rendered text asks to load while it is laid out and painted.
class CountingDocument : public QTextDocument {
public:
    // Addresses in the order the document asked for them, repeats included.
    QList<QUrl> asked;

protected:
    // QTextDocument calls this for a resource it does not hold yet. Recording the name and
    // returning an invalid value lets layout and painting go on with nothing read from disk or
    // network.
    QVariant loadResource(int, const QUrl& name) override
    {
        asked << name;
        return {};
    }
};

// The name labels failures through SCOPED_TRACE. Each entry of shown must occur somewhere in the
// plain text, so it may be a part of a longer line.
struct SourceCase {
    const char* name;
    QString markdown;
    QStringList shown;  // texts the reader sees
};

// Nothing has to listen at this address: the tests look at parsed text and recorded names, not at
// traffic.
const QString kHost = QStringLiteral("http://127.0.0.1:9");

// Shared by the test of the parsed document and the test of the rendered HTML, so a form added
// here is checked in both, and in both looks. Image forms expect their alternative text to remain;
// raw HTML expects its own source to be visible. An empty alternative text leaves no gap, so
// "가![](…)나" reads "가나".
std::vector<SourceCase> imageAndHtmlForms()
{
    const QString h = kHost;
    return {
        {"inline", QStringLiteral("앞 ![로고](%1/inline.png) 뒤").arg(h), {QStringLiteral("앞 로고 뒤")}},
        {"inline with title", QStringLiteral("![제목 있는 그림](%1/title.png \"제목\")").arg(h), {QStringLiteral("제목 있는 그림")}},
        {"reference", QStringLiteral("![로고][r]\n\n[r]: %1/ref.png").arg(h), {QStringLiteral("로고")}},
        {"collapsed", QStringLiteral("![접은 참조][]\n\n[접은 참조]: %1/collapsed.png").arg(h), {QStringLiteral("접은 참조")}},
        {"shortcut", QStringLiteral("![logo]\n\n[logo]: %1/shortcut.png").arg(h), {QStringLiteral("logo")}},
        {"nested brackets", QStringLiteral("![a [b] c](%1/nested.png)").arg(h), {QStringLiteral("a [b] c")}},
        {"image in a link", QStringLiteral("[![배지](%1/badge.png)](https://example.com/p)").arg(h), {QStringLiteral("배지")}},
        {"image in a table", QStringLiteral("| 그림 | 설명 |\n|---|---|\n| ![표 그림](%1/table.png) | 값 |").arg(h),
         {QStringLiteral("표 그림"), QStringLiteral("값")}},
        {"image in a list", QStringLiteral("- 항목 ![목록 그림](%1/list.png)").arg(h), {QStringLiteral("항목 목록 그림")}},
        {"empty alt", QStringLiteral("가![](%1/empty.png)나").arg(h), {QStringLiteral("가나")}},
        {"data image", QStringLiteral("![데이터](data:image/png;base64,iVBORw0KGgo=)"), {QStringLiteral("데이터")}},
        {"local file image", QStringLiteral("![파일](file:///etc/hostname)"), {QStringLiteral("파일")}},
        {"raw inline img", QStringLiteral("글 <img src=\"%1/raw.png\"> 끝").arg(h),
         {QStringLiteral("글 <img src=\"%1/raw.png\"> 끝").arg(h)}},
        {"raw html block", QStringLiteral("<div><img src=\"%1/block.png\"></div>").arg(h),
         {QStringLiteral("<div><img src=\"%1/block.png\"></div>").arg(h)}},
        {"raw picture", QStringLiteral("<picture><source srcset=\"%1/srcset.png\"></picture>").arg(h),
         {QStringLiteral("srcset.png")}},
        {"autolinked png", QStringLiteral("<%1/auto.png>").arg(h), {QStringLiteral("%1/auto.png").arg(h)}},
        {"bare png address", QStringLiteral("주소 %1/bare.png").arg(h), {QStringLiteral("%1/bare.png").arg(h)}},
    };
}

// Walks the text fragments of each block, table cells and list items included. An image sits in
// the text as a fragment with an image format; the object type also catches other embedded
// objects, which are not images but would not be plain text either.
bool hasObjects(const QTextDocument& doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()
                || it.fragment().charFormat().objectType() != QTextFormat::NoObject)
                return true;
    return false;
}

TEST(SafeMarkdown, NoImageFormReachesTheParsedDocumentAndTheTextStays)
{
    for (const SourceCase& c : imageAndHtmlForms()) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case, so text from an earlier one cannot satisfy the check for
        // the next.
        OfflineTextDocument doc;
        loadSafeMarkdown(doc, c.markdown);
        EXPECT_FALSE(hasObjects(doc));
        for (const QString& text : c.shown)
            EXPECT_TRUE(doc.toPlainText().contains(text)) << doc.toPlainText().toStdString();
    }
}

TEST(SafeMarkdown, TheRenderedTextNamesNothingToLoadInEitherLook)
{
    for (const MarkdownLook look : {MarkdownLook::answer, MarkdownLook::article})
        for (const SourceCase& c : imageAndHtmlForms()) {
            // The look is part of the label, since the same source runs once for each.
            SCOPED_TRACE(std::string(c.name) + (look == MarkdownLook::answer ? " (answer)" : " (article)"));
            const QString html = safeMarkdownHtml(c.markdown, look);
            // A raw tag from the source passes this because it is escaped: the HTML holds
            // "&lt;img", which a view shows as "<img". Ignoring case also catches "<IMG".
            EXPECT_FALSE(html.contains(QLatin1String("<img"), Qt::CaseInsensitive));
            // What a rich-text view does with it: parse, lay out, paint.
            CountingDocument view;
            view.setHtml(html);
            // Fixes the line width so that the text is laid out before it is painted.
            view.setTextWidth(400);
            // Its pixels are never read, so it is not filled first; it just gives the painter
            // something to draw on.
            QImage canvas(400, 600, QImage::Format_ARGB32);
            QPainter painter(&canvas);
            view.drawContents(&painter);
            painter.end();
            // value(0) yields an empty address for an empty list, where indexing would go out of
            // range.
            EXPECT_TRUE(view.asked.isEmpty()) << view.asked.value(0).toString().toStdString();
            // Looks again after the HTML has been parsed back, since an image could come into
            // being at that step too.
            EXPECT_FALSE(hasObjects(view));
            for (const QString& text : c.shown)
                EXPECT_TRUE(view.toPlainText().contains(text)) << view.toPlainText().toStdString();
        }
}

// The summaries' rich text keeps an image's words and a tag's letters, and
// names nothing to load.
TEST(Links, MarkdownLosesRemoteParts)
{
    const QString html = safeMarkdownHtml(QStringLiteral("a ![logo](http://x/y.png) <img src=\"http://x\"> b"),
                                          MarkdownLook::article);
    EXPECT_FALSE(html.contains(QLatin1String("<img")));
    QTextDocument shown;
    shown.setHtml(html);
    // Equality instead of contains(): the image must leave exactly "logo" between single spaces,
    // with no stray mark or line around it.
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("a logo <img src=\"http://x\"> b"));
}

TEST(SafeMarkdown, TheOfflineDocumentLoadsNoResourceItself)
{
    OfflineTextDocument doc;
    // resource() is the public way in; for a name the document does not hold it goes on to the
    // loading hook. A local file and a web address are both tried, because a document could read
    // the first without any network.
    EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname"))).isValid());
    EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(kHost + QStringLiteral("/x.png"))).isValid());
}

// Matches the full text of a block, not a part, and returns the first match. Without one the block
// is invalid, so callers assert isValid() before they read its formats.
const QTextBlock blockWith(const QTextDocument& doc, const QString& text)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        if (block.text() == text)
            return block;
    return {};
}

// Gives the format of the first fragment, or a default one for an empty block. For "문단 자료" that is
// the format of the words before the link, which is why the link is looked up separately below.
QTextCharFormat formatOf(const QTextBlock& block)
{
    return block.begin().atEnd() ? QTextCharFormat() : block.begin().fragment().charFormat();
}

TEST(SafeMarkdown, TheArticleStyleSpacesBlocksAndSizesHeadingsBodyAndLinks)
{
    // The rendering below uses the theme in force, so the expected link colour is read from the
    // same one.
    const AppTheme& theme = *Themes::instance()->current();
    OfflineTextDocument doc;
    doc.setHtml(safeMarkdownHtml(QStringLiteral("# 큰 제목\n\n## 중간 제목\n\n### 작은 제목\n\n문단 [자료](https://example.com)\n\n- 항목"),
                                 MarkdownLook::article));
    struct Heading {
        const char* text;
        int top;
        int pixelSize;
        int weight;
    };
    // Each level down has less space above (16, 12, 8) and smaller letters (18, 15, 13); the first
    // level alone is Bold, the others DemiBold. The space below is 10 for all three.
    const Heading headings[] = {{"큰 제목", 16, 18, QFont::Bold},
                                {"중간 제목", 12, 15, QFont::DemiBold},
                                {"작은 제목", 8, 13, QFont::DemiBold}};
    for (const Heading& h : headings) {
        SCOPED_TRACE(h.text);
        const QTextBlock block = blockWith(doc, QString::fromUtf8(h.text));
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.blockFormat().topMargin(), h.top);
        EXPECT_EQ(block.blockFormat().bottomMargin(), 10);
        EXPECT_EQ(formatOf(block).font().pixelSize(), h.pixelSize) << doc.toHtml().toStdString();
        EXPECT_EQ(formatOf(block).fontWeight(), h.weight);
    }
    // A paragraph and a list item must look alike: same size, same line height, same space below.
    for (const char* body : {"문단 자료", "항목"}) {
        SCOPED_TRACE(body);
        const QTextBlock block = blockWith(doc, QString::fromUtf8(body));
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.blockFormat().bottomMargin(), 10);
        EXPECT_EQ(block.blockFormat().lineHeight(), 150);
        // The type gives the 150 its meaning: one and a half times the natural line height. With a
        // fixed type the same number would be 150 pixels.
        EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        EXPECT_EQ(formatOf(block).font().pixelSize(), 14);
    }
    const QTextBlock paragraph = blockWith(doc, QStringLiteral("문단 자료"));
    // The loop checks nothing if the paragraph holds no link, so this flag makes a missing link
    // fail.
    bool sawLink = false;
    for (auto it = paragraph.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        if (!f.isAnchor())
            continue;
        sawLink = true;
        EXPECT_EQ(it.fragment().text(), QStringLiteral("자료"));
        EXPECT_EQ(f.fontWeight(), QFont::DemiBold);
        EXPECT_EQ(f.foreground().color().name(), theme.primary.name());
    }
    EXPECT_TRUE(sawLink);
}

// The rendered text carries the colours of the theme in force.
TEST(SafeMarkdown, LinksTakeThePrimaryColourOfTheThemeInForce)
{
    Themes* themes = Themes::instance();
    // The theme is shared by the process, so the mode is put back at the end and later tests see
    // the one they would have had.
    const QString before = themes->mode();
    // Renders anew on each call, because the colour is written into the HTML at that moment and a
    // finished text does not follow a later change of theme. Without a link it returns an empty
    // string, which matches neither colour.
    auto linkColour = [] {
        OfflineTextDocument doc;
        doc.setHtml(safeMarkdownHtml(QStringLiteral("[자료](https://example.com)"), MarkdownLook::article));
        for (auto it = doc.begin().begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().foreground().color().name();
        return QString();
    };
    themes->setMode(QStringLiteral("light"));
    EXPECT_EQ(linkColour(), themes->light()->primary.name());
    themes->setMode(QStringLiteral("dark"));
    EXPECT_EQ(linkColour(), themes->dark()->primary.name());
    // If both themes had the same primary colour, the two checks above would pass even when the
    // mode had no effect.
    EXPECT_NE(themes->light()->primary.name(), themes->dark()->primary.name());
    themes->setMode(before);
}

TEST(SafeMarkdown, TheAnswerLookTintsCodeAndMutesQuotes)
{
    OfflineTextDocument doc;
    doc.setHtml(safeMarkdownHtml(QStringLiteral("문단 `코드` 끝\n\n> 인용\n\n```\nblock\n```"), MarkdownLook::answer));
    const QTextBlock paragraph = blockWith(doc, QStringLiteral("문단 코드 끝"));
    ASSERT_TRUE(paragraph.isValid());
    bool sawCode = false;
    // Inline code forms a fragment of its own within the paragraph, since its format differs from
    // the words around it.
    for (auto it = paragraph.begin(); !it.atEnd(); ++it)
        if (it.fragment().text() == QStringLiteral("코드")) {
            sawCode = true;
            EXPECT_TRUE(it.fragment().charFormat().fontFamilies().toStringList().contains(QStringLiteral("Menlo")));
            EXPECT_EQ(it.fragment().charFormat().font().pixelSize(), 13);
            // Asks for some background, not a particular colour, so a change of tint does not
            // break the test.
            EXPECT_NE(it.fragment().charFormat().background().style(), Qt::NoBrush);
        }
    EXPECT_TRUE(sawCode);
    const QTextBlock quote = blockWith(doc, QStringLiteral("인용"));
    ASSERT_TRUE(quote.isValid());
    EXPECT_EQ(quote.blockFormat().leftMargin(), 14);
    // The muted colour is taken from the current theme, the one the text was rendered with.
    EXPECT_EQ(formatOf(quote).foreground().color().name(), Themes::instance()->current()->onSurfaceVariant.name());
    // The fence lines are not part of the text, so the block reads just "block"; its tint belongs
    // to the block format, unlike that of inline code.
    const QTextBlock code = blockWith(doc, QStringLiteral("block"));
    ASSERT_TRUE(code.isValid());
    EXPECT_NE(code.blockFormat().background().style(), Qt::NoBrush);
}

// Markdown reaches the screen only through the renderer: no view of the
// app parses it itself.
TEST(SafeMarkdown, NoViewRendersMarkdownItself)
{
    // Gathers the files instead of stopping at the first, so one failure names them together.
    QStringList offenders;
    for (const char* folder : {"/app", "/host"}) {
        // Searches QML files at any depth below the folder.
        QDirIterator it(sourceDir() + QLatin1String(folder), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            // A plain search of the bytes: the word counts even inside a QML comment.
            if (file.readAll().contains("MarkdownText"))
                offenders << file.fileName();
        }
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(u' ').toStdString();
}

TEST(SafeMarkdown, OnlyWebLinksWithAHostAreWebLinks)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/a", true}, {"http://example.com", true},  {"HTTPS://EXAMPLE.COM", true},
        {"cite:2", false},                {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"#t=1000", false},               {"https://", false},           {"", false},
    };
    for (const auto& [url, web] : cases)
        EXPECT_EQ(isWebLink(QString::fromUtf8(url)), web) << url;
}

}  // namespace
}  // namespace orv::test
