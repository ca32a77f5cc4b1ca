#pragma once

#include <QString>

namespace orv {

// Markdown from the model or from documents as rich text that loads nothing:
// images become their alternative text and raw HTML stays text.
QString safeMarkdownHtml(const QString& markdown);
// The same safety in the app's article style (wiki pages): block spacing 10,
// headings in the title sizes with space above, body text 16 px.
QString appMarkdownHtml(const QString& markdown);
// Only http and https links are opened.
bool isWebLink(const QString& url);

}  // namespace orv
