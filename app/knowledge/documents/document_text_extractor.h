#pragma once

#include "app/core/parse_exception.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

typedef struct zip zip_t;

namespace orv {

class KnowledgeChannel;

// Pages, slides or sheets joined by a form feed, and their number (none for
// docx, md and txt).
struct ExtractedText {
    QString text;
    std::optional<int> pageCount;
    bool operator==(const ExtractedText&) const = default;
};

// What one background extraction hands back.
struct ExtractionOutcome {
    std::optional<QString> text;
    std::optional<int> pageCount;
    std::optional<QString> error;
};

// The uncompressed bytes an Office file's needed members may add up to.
constexpr qint64 kArchiveBudget = 209715200;

// "pdf", "md", "txt", "docx", "pptx", "xlsx", or empty for anything else.
QString documentFormatOf(const QString& path);

// One PDF page: lines rejoined, paragraphs one blank line apart.
QString normalizeExtractedText(const QString& text);
// UTF-16 by its byte-order mark, else strict UTF-8 (a UTF-8 mark skipped).
QString decodeTextFile(const QByteArray& bytes);

// The members of an Office file, read within the budget. Every member read
// stops one byte past its declared size, so a directory that lies about the
// sizes is caught on the bytes actually inflated.
class OfficeArchive {
public:
    explicit OfficeArchive(const QByteArray& bytes);  // throws on a broken ZIP
    ~OfficeArchive();
    OfficeArchive(const OfficeArchive&) = delete;
    OfficeArchive& operator=(const OfficeArchive&) = delete;

    QStringList names() const;
    bool contains(const QString& name) const;
    // Fails with the budget error when the declared sizes exceed what is left.
    void checkBudget(const QStringList& members) const;
    QByteArray read(const QString& name);

private:
    qint64 declaredSize(const QString& name) const;
    QByteArray bytes_;
    zip_t* zip_ = nullptr;
    qint64 inflated_ = 0;
};

QString extractDocxBody(OfficeArchive& archive);
QStringList extractPptxSlides(OfficeArchive& archive);
QStringList extractXlsxSheets(OfficeArchive& archive);

// Turns one file into text: PDF through the host, everything else in a
// background job of its own. Refusals are ParseException with a Korean text.
class DocumentTextExtractor {
public:
    explicit DocumentTextExtractor(KnowledgeChannel* channel);
    virtual ~DocumentTextExtractor() = default;

    virtual QCoro::Task<ExtractedText> extract(QString path);
    QCoro::Task<QStringList> extractPdfPages(QString path);
    // Runs off the main thread; never throws.
    static ExtractionOutcome extractInBackground(const QString& path, const QString& format);

private:
    KnowledgeChannel* channel_;
};

}  // namespace orv
