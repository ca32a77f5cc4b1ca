#include "safe_markdown.h"

#include "app/screens/shared/models/app_theme.h"

#include <QColor>
#include <QFont>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

namespace orv {

namespace {

// The answer's look: tinted code blocks, monospaced inline code, quotes
// indented and muted. Colours are translucent so both themes suit them.
void styleAnswer(QTextDocument& doc)
{
    QColor tint = Themes::instance()->current()->onSurface;
    tint.setAlpha(36);
    const QStringList mono = {QStringLiteral("Menlo"), QStringLiteral("IBM Plex Mono"), QStringLiteral("monospace")};
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage)) {
            format.setBackground(tint);
            format.setLeftMargin(8);
            format.setRightMargin(8);
            cursor.setBlockFormat(format);
            continue;
        }
        if (format.intProperty(QTextFormat::BlockQuoteLevel) > 0) {
            format.setLeftMargin(14);
            cursor.setBlockFormat(format);
            cursor.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat muted;
            muted.setForeground(Themes::instance()->current()->onSurfaceVariant);
            cursor.mergeCharFormat(muted);
            continue;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().fontFixedPitch())
                continue;
            QTextCursor code(&doc);
            code.setPosition(fragment.position());
            code.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat inlineCode;
            inlineCode.setFontFamilies(mono);
            inlineCode.setBackground(tint);
            code.mergeCharFormat(inlineCode);
        }
    }
}

// The app's own article style: 10 px between blocks, headings in the title
// sizes with room above them, body text in the large body size.
void styleArticle(QTextDocument& doc)
{
    struct Heading {
        int pixelSize;
        int spaceAbove;
    };
    constexpr Heading headings[] = {{22, 16}, {16, 12}, {14, 8}};
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setBottomMargin(10);
        const int level = format.headingLevel();
        QTextCharFormat text;
        if (level >= 1 && level <= 3) {
            format.setTopMargin(headings[level - 1].spaceAbove);
            text.setProperty(QTextFormat::FontSizeAdjustment, 0);
            text.setProperty(QTextFormat::FontPixelSize, headings[level - 1].pixelSize);
            text.setFontWeight(level == 1 ? QFont::Normal : QFont::Medium);
        } else if (level == 0 && !format.hasProperty(QTextFormat::BlockCodeFence)) {
            text.setProperty(QTextFormat::FontPixelSize, 16);
        }
        cursor.setBlockFormat(format);
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.mergeCharFormat(text);
    }
}

// The markdown as a document without images or raw HTML.
void loadSafely(QTextDocument& doc, const QString& markdown)
{
    static const QRegularExpression inlineImage(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression referenceImage(QStringLiteral("!\\[([^\\]]*)\\]\\[[^\\]]*\\]"));
    QString text = markdown;
    text.replace(inlineImage, QStringLiteral("\\1"));
    text.replace(referenceImage, QStringLiteral("\\1"));
    doc.setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                          | QTextDocument::MarkdownNoHTML));
    // Any image the parser still made (a reference defined elsewhere) goes.
    struct Image {
        int position;
        int length;
        QString alt;
    };
    QList<Image> images;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                images.prepend({fragment.position(), fragment.length(),
                                fragment.charFormat().property(QTextFormat::ImageAltText).toString()});
        }
    for (const Image& image : images) {
        QTextCursor cursor(&doc);
        cursor.setPosition(image.position);
        cursor.setPosition(image.position + image.length, QTextCursor::KeepAnchor);
        cursor.insertText(image.alt);
    }
}

}  // namespace

QString safeMarkdownHtml(const QString& markdown)
{
    QTextDocument doc;
    // The large body size of the answers.
    QFont body = doc.defaultFont();
    body.setPixelSize(15);
    doc.setDefaultFont(body);
    loadSafely(doc, markdown);
    styleAnswer(doc);
    return doc.toHtml();
}

QString appMarkdownHtml(const QString& markdown)
{
    QTextDocument doc;
    loadSafely(doc, markdown);
    styleAnswer(doc);
    styleArticle(doc);
    return doc.toHtml();
}

bool isWebLink(const QString& url)
{
    const QUrl u(url);
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"))
        && !u.host().isEmpty();
}

}  // namespace orv
