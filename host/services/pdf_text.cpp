#include "host/services/pdf_text.h"

#include <QFile>

#include <memory>
#include <poppler-document.h>
#include <poppler-page.h>

namespace orv::host {

QStringList extractPdfText(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(native.toStdString()));
    if (!doc)
        throw PlatformException(QStringLiteral("pdf_open_failed"), QStringLiteral("PDF를 열 수 없습니다"), path);
    if (doc->is_locked())
        throw PlatformException(QStringLiteral("pdf_locked"), QStringLiteral("암호로 잠긴 PDF입니다"), path);
    QStringList pages;
    const int count = doc->pages();
    pages.reserve(count);
    for (int i = 0; i < count; ++i) {
        // One page at a time, so large documents release memory as they go.
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            pages.append(QString());
            continue;
        }
        const poppler::byte_array utf8 = page->text().to_utf8();
        QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // Poppler ends a page with a form feed; the page's text does not include it.
        while (text.endsWith(QLatin1Char('\f')))
            text.chop(1);
        pages.append(text);
    }
    return pages;
}

}  // namespace orv::host
