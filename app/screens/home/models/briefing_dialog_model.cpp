/*
 * Edits a meeting's briefing, made of free text and a list of terms, and stores it through the
 * given services. The dialog works on its own copies: imported files are appended to the text, and
 * extracted terms are merged into the list. Its tasks suspend while services work, so they hold a
 * guarded pointer and check it before touching members again. A successful save emits saved() and
 * then finished(), and the card takes over the stored row before it reports the dialog closed.
 */
#include "app/screens/home/models/briefing_dialog_model.h"

#include "app/core/error_text.h"
#include "app/core/text_lists.h"
#include "app/speech/engine/term_mining.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <exception>

namespace orv {

namespace {

// At most 20,000 UTF-16 code units, without leaving half a surrogate pair.
QString capMaterial(const QString& text)
{
    if (text.size() <= kMaxMaterialLength)
        return text;
    QString cut = text.left(kMaxMaterialLength);
    // If a pair sits at units 19,999 and 20,000, counted from 0, the cut ends with its first half;
    // dropping that leaves 19,999 units.
    if (cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

QString encodeTerms(const QStringList& terms)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(terms)).toJson(QJsonDocument::Compact));
}

}  // namespace

// Trims each term, drops blanks and keeps the first of equal ones, in order. The comparison is
// case-sensitive: " GPU ", "API" merged with "API", "gpu" gives "GPU", "API", "gpu". With an empty
// first list it just tidies the second.
QStringList mergeTerms(const QStringList& terms, const QStringList& added)
{
    QStringList out;
    QSet<QString> seen;
    for (const QStringList* list : {&terms, &added})
        for (const QString& raw : *list) {
            const QString term = raw.trimmed();
            if (term.isEmpty() || seen.contains(term))
                continue;
            seen.insert(term);
            out << term;
        }
    return out;
}

// Terms take precedence over material. Seven terms give "용어 7개: ", the first five names and " …";
// the count is of the full list. Blank material counts as none.
std::optional<QString> briefingSummary(const std::optional<QString>& material, const QStringList& terms)
{
    if (!terms.isEmpty()) {
        QString out = QStringLiteral("용어 %1개: ").arg(terms.size()) + terms.mid(0, 5).join(QStringLiteral(", "));
        if (terms.size() > 5)
            out += QStringLiteral(" …");
        return out;
    }
    if (material && !material->trimmed().isEmpty())
        return QStringLiteral("자료 있음");
    return std::nullopt;
}

// Text and terms are copied out of the row, and m_row itself changes after a successful save, so
// cancelling leaves it as it was.
BriefingDialogModel::BriefingDialogModel(BriefingServices& services, BriefingRow row, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_row(std::move(row))
    , m_text(m_row.briefing.value_or(QString()))
    , m_terms(mergeTerms({}, decodeStringList(m_row.briefTerms.value_or(QString()))))
{
}

void BriefingDialogModel::setText(const QString& text)
{
    // An unchanged value emits no signal; the setters for status, error and terms keep the same
    // rule.
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

QString BriefingDialogModel::termsHeading() const
{
    return QStringLiteral("인식을 강화할 용어 %1개").arg(m_terms.size());
}

void BriefingDialogModel::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void BriefingDialogModel::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void BriefingDialogModel::setTerms(QStringList terms)
{
    if (terms == m_terms)
        return;
    m_terms = std::move(terms);
    Q_EMIT termsChanged();
}

void BriefingDialogModel::addTermsFromAnswer(const QString& answer)
{
    if (!m_open || answer.trimmed().isEmpty())
        return;
    setTerms(mergeTerms(m_terms, splitList(answer)));
}

void BriefingDialogModel::removeTerm(const QString& term)
{
    QStringList rest = m_terms;
    rest.removeAll(term);
    setTerms(std::move(rest));
}

void BriefingDialogModel::close(bool saved)
{
    if (!m_open)
        return;
    // Cleared before the signal, so another close(), even from a handler of finished(), emits
    // nothing.
    m_open = false;
    Q_EMIT finished(saved);
}

void BriefingDialogModel::cancel() { close(false); }

QCoro::Task<void> BriefingDialogModel::extractTerms()
{
    auto run = runExtraction(false);
    co_await run;
}

// importFiles() passes true so that its list of unread files is not cleared at the start. A failed
// extraction still replaces that message.
QCoro::Task<void> BriefingDialogModel::runExtraction(bool keepError)
{
    const QString material = m_text.trimmed();
    if (material.isEmpty() || !m_open || busy())
        co_return;
    QPointer<BriefingDialogModel> self(this);
    setStatus(QStringLiteral("AI가 용어를 뽑는 중…"));
    if (!keepError)
        setError(std::nullopt);
    QStringList found;
    std::exception_ptr failure;
    try {
        auto extraction = m_services.extractTerms(material);
        found = co_await extraction;
    } catch (...) {
        // The failure is kept rather than reported here, because the dialog may be gone and must
        // be checked first.
        failure = std::current_exception();
    }
    if (!self || !m_open)
        co_return;
    // The found terms are merged into the list as it is now, so terms added or removed during the
    // wait are respected.
    if (failure)
        setError(QStringLiteral("용어를 뽑지 못했습니다 (") + errorTextOf(failure) + QStringLiteral(")"));
    else
        setTerms(mergeTerms(m_terms, found));
    setStatus({});
}

QCoro::Task<void> BriefingDialogModel::importFiles()
{
    if (!m_open || busy())
        co_return;
    QPointer<BriefingDialogModel> self(this);
    QStringList paths;
    try {
        auto pick = m_services.pickFiles();
        paths = co_await pick;
    } catch (...) {
        qWarning().noquote() << "[Briefing] pick files:" << currentExceptionTypeName();
    }
    // A cancelled or failed pick ends here with the text and the error unchanged.
    if (!self || !m_open || paths.isEmpty())
        co_return;
    setStatus(QStringLiteral("자료를 읽는 중…"));
    setError(std::nullopt);

    QStringList sections;
    QStringList unread;
    for (const QString& path : paths) {
        const QString name = fileNameOf(path);
        // Stays empty both when reading throws and when the service returns no text; either way
        // the file is listed as unread and the others go on.
        std::optional<QString> text;
        try {
            auto read = m_services.extractDocumentText(path);
            text = co_await read;
        } catch (...) {
        }
        if (!self || !m_open)
            co_return;
        if (text) {
            QString body = *text;
            // Form feeds, which mark page breaks, become plain line breaks.
            body.replace(QChar(u'\f'), QChar(u'\n'));
            sections << QStringLiteral("## ") + name + QStringLiteral("\n") + body.trimmed();
        } else {
            unread << name;
        }
    }

    QStringList parts;
    // The text is read after the files, so edits made in the meantime are kept. Text "A" and a
    // file b.txt holding "B" give "A", a blank line, "## b.txt" and "B". The cap cuts from the
    // end, so the last files lose text first.
    const QString current = m_text.trimmed();
    if (!current.isEmpty())
        parts << current;
    parts << sections;
    setText(capMaterial(parts.join(QStringLiteral("\n\n"))));
    setStatus({});
    setError(unread.isEmpty() ? std::nullopt
                              : std::optional<QString>(QStringLiteral("읽지 못한 파일: ")
                                                       + unread.join(QStringLiteral(", "))));
    // The list of unread files stays visible while and after the terms are mined.
    if (!sections.isEmpty()) {
        auto extraction = runExtraction(true);
        co_await extraction;
    }
}

QCoro::Task<bool> BriefingDialogModel::save()
{
    if (!m_open || busy() || m_saving)
        co_return false;
    QPointer<BriefingDialogModel> self(this);
    BriefingServices& services = m_services;  // outlives this dialog
    const QString material = capMaterial(m_text.trimmed());
    QStringList terms = m_terms;
    // Terms are mined from the material when the list is empty; a list the user has is never
    // extended here.
    if (terms.isEmpty() && !material.isEmpty())
        terms = mergeTerms({}, m_services.mineTerms(material)).mid(0, kMaxMinedTerms);

    // Built before the write, so the row announced later is what was written, even if the text is
    // edited meanwhile. Empty values are stored as absent.
    BriefingRow stored{m_row.meetingId, material.isEmpty() ? std::nullopt : std::optional<QString>(material),
                       terms.isEmpty() ? std::nullopt : std::optional<QString>(encodeTerms(terms))};
    m_saving = true;
    std::exception_ptr failure;
    try {
        auto write = m_services.saveBriefing(m_row.meetingId, stored.briefing,
                                             terms.isEmpty() ? std::nullopt : std::optional<QStringList>(terms));
        co_await write;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The terms are stored; a recogniser that misses them now picks them
        // up at its next start, so this failure does not undo the save.
        try {
            // Goes through the local reference because the dialog may have been destroyed during
            // the write, when m_services could no longer be read.
            auto refresh = services.refreshLiveHotwords();
            co_await refresh;
        } catch (...) {
            qWarning().noquote() << "[Briefing] refresh hotwords:" << currentExceptionTypeName();
        }
    }
    // With the dialog gone, the result still tells whether the write succeeded.
    if (!self)
        co_return !failure;
    m_saving = false;
    // The dialog stays open after a failed write, and with m_saving cleared the user can try
    // again.
    if (failure) {
        setError(QStringLiteral("저장하지 못했습니다 (") + errorTextOf(failure) + QStringLiteral(")"));
        co_return false;
    }
    m_row = stored;
    // Must come before close(), so the card has the new row when finished() arrives. If the dialog
    // was closed during the write, saved() is still emitted but finished() is not repeated.
    Q_EMIT saved(stored);
    close(true);
    co_return true;
}

BriefingCardModel::BriefingCardModel(BriefingServices& services, BriefingRow row, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_row(std::move(row))
{
}

QStringList BriefingCardModel::terms() const
{
    return mergeTerms({}, decodeStringList(m_row.briefTerms.value_or(QString())));
}

void BriefingCardModel::setRow(BriefingRow row)
{
    if (row == m_row)
        return;
    m_row = std::move(row);
    Q_EMIT changed();
}

// The dialog is a child of the card and starts from the card's present row. Callers must not keep
// the pointer after dialogClosed().
BriefingDialogModel* BriefingCardModel::openDialog()
{
    auto* dialog = new BriefingDialogModel(m_services, m_row, this);
    connect(dialog, &BriefingDialogModel::saved, this, [this](const BriefingRow& row) { setRow(row); });
    connect(dialog, &BriefingDialogModel::finished, this, [this, dialog](bool saved) {
        Q_EMIT dialogClosed(saved);
        // finished() is emitted from inside the dialog's own close(), and save() may still be
        // running, so the deletion is left to the event loop.
        dialog->deleteLater();
    });
    return dialog;
}

}  // namespace orv
