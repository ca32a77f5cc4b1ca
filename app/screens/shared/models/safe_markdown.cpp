#include "app/screens/shared/models/safe_markdown.h"

#include "app/screens/shared/models/app_theme.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QUrl>
#include <vector>

namespace orv {

QVariant OfflineTextDocument::loadResource(int, const QUrl&)
{
    return {};
}

namespace {

struct TextStyle {
    int pixelSize = 14;
    int weight = QFont::Normal;
    double lineHeight = 1.0;
};

TextStyle textStyle(const AppTheme& theme, const char* name)
{
    const QVariantMap s = theme.textStyles().value(QLatin1String(name)).toMap();
    return {s.value(QStringLiteral("size"), 14).toInt(), s.value(QStringLiteral("weight"), int(QFont::Normal)).toInt(),
            s.value(QStringLiteral("lineHeight"), 1.0).toDouble()};
}

// A run in a text style: its size fixed in pixels, any relative size the
// parser gave it (headings) dropped, so the rich text keeps the pixels.
void applyTextStyle(QTextCharFormat& format, const TextStyle& style, bool weight)
{
    format.clearProperty(QTextFormat::FontSizeAdjustment);
    format.clearProperty(QTextFormat::FontPointSize);
    format.setProperty(QTextFormat::FontPixelSize, style.pixelSize);
    if (weight)
        format.setFontWeight(style.weight);
}

void applyLineHeight(QTextBlockFormat& format, const TextStyle& style)
{
    if (style.lineHeight > 1.0)
        format.setLineHeight(style.lineHeight * 100.0, QTextBlockFormat::ProportionalHeight);
}

bool isCodeBlock(const QTextBlockFormat& format)
{
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage);
}

// A run [from, to) of the document with its character format.
struct Run {
    int from;
    int to;
    QTextCharFormat format;
};

std::vector<Run> fragmentsOf(const QTextBlock& block)
{
    std::vector<Run> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid())
            runs.push_back({fragment.position(), fragment.position() + fragment.length(), fragment.charFormat()});
    }
    return runs;
}

QTextCursor select(QTextDocument& doc, const Run& run)
{
    QTextCursor cursor(&doc);
    cursor.setPosition(run.from);
    cursor.setPosition(run.to, QTextCursor::KeepAnchor);
    return cursor;
}

// Rewrites the format of every run of the block (and of the block's own
// character format, which an empty block shows).
template <typename Change>
void restyleBlockText(QTextDocument& doc, const QTextBlock& block, Change change)
{
    for (const Run& run : fragmentsOf(block)) {
        QTextCharFormat format = run.format;
        change(format);
        select(doc, run).setCharFormat(format);
    }
    QTextCharFormat own = block.charFormat();
    change(own);
    QTextCursor(block).setBlockCharFormat(own);
}

// Every image becomes its alternative text in the run's other properties.
void dropImages(QTextDocument& doc)
{
    std::vector<Run> images;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (Run& run : fragmentsOf(block))
            if (run.format.isImageFormat() || run.format.objectType() != QTextFormat::NoObject)
                images.push_back(std::move(run));
    // From the end, so the earlier positions stay valid.
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        const QString alt = it->format.property(QTextFormat::ImageAltText).toString();
        QTextCharFormat text = it->format;
        for (int property : {int(QTextFormat::ImageName), int(QTextFormat::ImageAltText),
                             int(QTextFormat::ImageTitle), int(QTextFormat::ImageWidth),
                             int(QTextFormat::ImageHeight), int(QTextFormat::ImageQuality)})
            text.clearProperty(property);
        text.setObjectType(QTextFormat::NoObject);
        QTextCursor cursor = select(doc, *it);
        cursor.removeSelectedText();
        cursor.insertText(alt, text);
    }
}

// The answer's look: tinted code blocks, monospaced inline code, quotes
// indented and muted, body text in the large body style. Colours are
// translucent so both themes suit them.
void styleAnswer(QTextDocument& doc, const AppTheme& theme)
{
    QColor tint = theme.onSurface;
    tint.setAlpha(36);
    const TextStyle body = textStyle(theme, "bodyLarge");
    QTextCharFormat inlineCode;
    inlineCode.setFontFamilies({QStringLiteral("Menlo"), theme.monoFamily(), QStringLiteral("monospace")});
    inlineCode.setProperty(QTextFormat::FontPixelSize, textStyle(theme, "bodyMedium").pixelSize);
    inlineCode.setBackground(tint);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        if (isCodeBlock(format)) {
            format.setBackground(tint);
            format.setLeftMargin(8);
            format.setRightMargin(8);
            cursor.setBlockFormat(format);
            continue;
        }
        if (format.headingLevel() == 0)
            applyLineHeight(format, body);
        if (format.intProperty(QTextFormat::BlockQuoteLevel) > 0) {
            format.setLeftMargin(14);
            cursor.setBlockFormat(format);
            restyleBlockText(doc, block, [&](QTextCharFormat& f) { f.setForeground(theme.onSurfaceVariant); });
            continue;
        }
        cursor.setBlockFormat(format);
        for (const Run& run : fragmentsOf(block))
            if (run.format.fontFixedPitch())
                select(doc, run).mergeCharFormat(inlineCode);
    }
}

// The app's article style: 10 between blocks, headings in the title styles
// with 16, 12 and 8 above them, paragraphs and list items in the large body
// style, links at weight 600 in the primary colour.
void styleArticle(QTextDocument& doc, const AppTheme& theme)
{
    struct Heading {
        const char* style;
        int spaceAbove;
    };
    constexpr Heading headings[] = {{"titleLarge", 16}, {"titleMedium", 12}, {"titleSmall", 8}};
    const TextStyle body = textStyle(theme, "bodyLarge");
    QTextCharFormat link;
    link.setFontWeight(QFont::DemiBold);
    link.setForeground(theme.primary);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setTopMargin(0);
        format.setBottomMargin(10);
        const int level = format.headingLevel();
        if (level >= 1 && level <= 3) {
            format.setTopMargin(headings[level - 1].spaceAbove);
            // A heading tag would bring the rich-text view's own heading
            // sizes back over the title style.
            format.setHeadingLevel(0);
            cursor.setBlockFormat(format);
            const TextStyle style = textStyle(theme, headings[level - 1].style);
            restyleBlockText(doc, block, [&](QTextCharFormat& f) { applyTextStyle(f, style, true); });
        } else {
            cursor.setBlockFormat(format);
            if (level == 0 && !isCodeBlock(format))
                restyleBlockText(doc, block, [&](QTextCharFormat& f) {
                    // Inline code keeps its own size.
                    if (!f.fontFixedPitch() && !f.hasProperty(QTextFormat::FontFamilies))
                        applyTextStyle(f, body, false);
                });
        }
        for (const Run& run : fragmentsOf(block))
            if (run.format.isAnchor())
                select(doc, run).mergeCharFormat(link);
    }
}

}  // namespace

void loadSafeMarkdown(QTextDocument& doc, const QString& markdown)
{
    doc.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                              | QTextDocument::MarkdownNoHTML));
    dropImages(doc);
}

QString safeMarkdownHtml(const QString& markdown, MarkdownLook look)
{
    const AppTheme& theme = *Themes::instance()->current();
    OfflineTextDocument doc;
    // The body's family and size, so the rich text does not carry the
    // document's own defaults into the view.
    QFont font(theme.fontFamily());
    font.setPixelSize(textStyle(theme, "bodyLarge").pixelSize);
    doc.setDefaultFont(font);
    loadSafeMarkdown(doc, markdown);
    styleAnswer(doc, theme);
    if (look == MarkdownLook::article)
        styleArticle(doc, theme);
    return doc.toHtml();
}

bool isWebLink(const QString& url)
{
    const QUrl u(url);
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"))
        && !u.host().isEmpty();
}

}  // namespace orv
