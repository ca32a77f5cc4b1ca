#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace orv::test {

// A ZIP written with libzip, members deflated, in the given order.
QByteArray makeZip(const QList<QPair<QString, QByteArray>>& members);
// The same archive with every member's uncompressed size rewritten to
// `declared` in both the local and the central headers: a directory that lies.
QByteArray withDeclaredSizes(QByteArray zip, quint32 declared);
// A PDF written by hand, one page per text (an empty text gives a page
// without text), Helvetica, with a correct cross-reference table.
QByteArray makePdf(const QStringList& pages);
// The same file around the given content streams, one page each, font F1.
QByteArray makePdfOfStreams(const QList<QByteArray>& streams);

QByteArray docxOf(const QStringList& paragraphs);
QByteArray pptxOf(const QStringList& slides);
// One sheet per entry, each row a line of cells; cells are inline strings.
QByteArray xlsxOf(const QList<QList<QStringList>>& sheets);

void writeFile(const QString& path, const QByteArray& bytes);

}  // namespace orv::test
