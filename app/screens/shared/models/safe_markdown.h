#pragma once

// The one way the app draws Markdown that comes from a model, a note file,
// sync or the user: parsed once, images and raw HTML never reach the
// rendered text, and the text hands the view nothing to load.

#include <QString>
#include <QTextDocument>

namespace orv {

// A document that loads no resource from anywhere: not from the network,
// not from a local file.
class OfflineTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

enum class MarkdownLook {
    // Chat answers: tinted code, monospaced inline code, muted indented quotes.
    answer,
    // The app's article style (summaries, template summaries, wiki pages):
    // block spacing 10, headings in the title styles with 16/12/8 above,
    // body text in the large body style, links at weight 600 in the primary colour.
    article,
};

// Parses the Markdown into the document: raw HTML stays literal text and
// every image becomes its alternative text (inline, reference, shortcut,
// nested, inside links or tables alike).
void loadSafeMarkdown(QTextDocument& doc, const QString& markdown);

// The Markdown as rich text in the look, for a RichText view; it names no
// image and no other resource.
QString safeMarkdownHtml(const QString& markdown, MarkdownLook look);

// Only http and https links with a host are opened.
bool isWebLink(const QString& url);

}  // namespace orv
