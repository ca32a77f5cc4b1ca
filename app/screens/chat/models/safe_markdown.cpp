/*
 * Renders Markdown to HTML with images reduced to their alternative text, and decides which
 * addresses count as web links. The text first loses the image forms that patterns can find, then
 * QTextDocument parses it, and a walk over the parsed document replaces the images that remain.
 * Styling comes last, on the finished text, before the export to HTML.
 */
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
    // 36 of 255 is an opacity of about 14 percent.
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
            // Code blocks skip the fragment loop below, so their text does not get a second tint
            // on top of the block's.
            continue;
        }
        if (format.intProperty(QTextFormat::BlockQuoteLevel) > 0) {
            format.setLeftMargin(14);
            cursor.setBlockFormat(format);
            // The colour belongs to the characters, not the block, so the block's text is
            // selected. Merging keeps bold, links and other formatting already there.
            cursor.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat muted;
            muted.setForeground(Themes::instance()->current()->onSurfaceVariant);
            cursor.mergeCharFormat(muted);
            continue;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // The fixed-pitch flag set by the Markdown import is what identifies inline code here.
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

}  // namespace

QString safeMarkdownHtml(const QString& markdown)
{
    // "![logo](a.png)" becomes "logo", and the next pattern does the same for "![logo][ref]". A
    // "]" in the alternative text or a ")" in the address can defeat these patterns, which is one
    // reason for the later walk.
    static const QRegularExpression inlineImage(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression referenceImage(QStringLiteral("!\\[([^\\]]*)\\]\\[[^\\]]*\\]"));
    QString text = markdown;
    text.replace(inlineImage, QStringLiteral("\\1"));
    text.replace(referenceImage, QStringLiteral("\\1"));
    QTextDocument doc;
    // The large body size of the answers.
    QFont body = doc.defaultFont();
    body.setPixelSize(15);
    doc.setDefaultFont(body);
    doc.setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                          | QTextDocument::MarkdownNoHTML));
    // Any image the parser still made (a reference defined elsewhere) goes.
    struct Image {
        int position;
        int length;
        QString alt;
    };
    // Images are collected before any edit, because changing the text would disturb the block and
    // fragment iterators. Prepending puts the last image first, so a replacement never shifts a
    // position still to be used. With images at 5 and 9, putting "logo" at 5 first would move the
    // other to 12.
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
        // Inserting replaces the selected image; an empty alternative text simply removes it.
        cursor.insertText(image.alt);
    }
    styleAnswer(doc);
    return doc.toHtml();
}

bool isWebLink(const QString& url)
{
    const QUrl u(url);
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"))
        && !u.host().isEmpty();
}

}  // namespace orv
