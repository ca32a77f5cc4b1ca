#include "safe_markdown.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

namespace orv {

QString safeMarkdownHtml(const QString& markdown)
{
    static const QRegularExpression inlineImage(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression referenceImage(QStringLiteral("!\\[([^\\]]*)\\]\\[[^\\]]*\\]"));
    QString text = markdown;
    text.replace(inlineImage, QStringLiteral("\\1"));
    text.replace(referenceImage, QStringLiteral("\\1"));
    QTextDocument doc;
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
    return doc.toHtml();
}

bool isWebLink(const QString& url)
{
    const QUrl u(url);
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"))
        && !u.host().isEmpty();
}

}  // namespace orv
