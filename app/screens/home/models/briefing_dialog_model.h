#pragma once

#include "app/screens/home/models/briefing_services.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace orv {

// A meeting's material and boost terms as stored in its row.
struct BriefingRow {
    QString meetingId;
    std::optional<QString> briefing;
    std::optional<QString> briefTerms;  // JSON array of texts
    bool operator==(const BriefingRow&) const = default;
};

// Existing entries keep their places, new ones follow in order, repeats and
// blanks are dropped.
QStringList mergeTerms(const QStringList& terms, const QStringList& added);

// The briefing card's summary: none when the meeting has no material and no
// terms ("회의 자료 올리기" is shown instead).
std::optional<QString> briefingSummary(const std::optional<QString>& material, const QStringList& terms);

// The state of the briefing dialog of one meeting. Nothing is stored before
// `save`; `finished` tells the opener whether it saved.
class BriefingDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A briefing card opens its dialog.")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QStringList terms READ terms NOTIFY termsChanged)
    Q_PROPERTY(QString termsHeading READ termsHeading NOTIFY termsChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY finished)

public:
    BriefingDialogModel(BriefingServices& services, BriefingRow row, QObject* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QStringList terms() const { return m_terms; }
    QString termsHeading() const;
    QString status() const { return m_status; }
    bool busy() const { return !m_status.isEmpty(); }
    QString error() const { return m_error.value_or(QString()); }
    bool isOpen() const { return m_open; }

    // The answer of the "용어 추가" input: split at commas and line breaks.
    Q_INVOKABLE void addTermsFromAnswer(const QString& answer);
    Q_INVOKABLE void removeTerm(const QString& term);
    // The buttons: run in the background, the state shows their progress.
    Q_INVOKABLE void extractTermsLater() { (void)extractTerms(); }
    Q_INVOKABLE void importFilesLater() { (void)importFiles(); }
    Q_INVOKABLE void saveLater() { (void)save(); }
    // Any dismissal but "저장": drops everything, answers false.
    Q_INVOKABLE void cancel();

    QCoro::Task<void> extractTerms();
    QCoro::Task<void> importFiles();
    // Returns whether it saved; a failure leaves the dialog open with an error.
    QCoro::Task<bool> save();

Q_SIGNALS:
    void textChanged();
    void termsChanged();
    void statusChanged();
    void errorChanged();
    // Once: true after a save, false on any other close.
    void finished(bool saved);
    // The stored values after a save.
    void saved(const orv::BriefingRow& row);

private:
    QCoro::Task<void> runExtraction(bool keepError);
    void setStatus(const QString& status);
    void setError(std::optional<QString> error);
    void setTerms(QStringList terms);
    void close(bool saved);

    BriefingServices& m_services;
    BriefingRow m_row;
    QString m_text;
    QStringList m_terms;
    QString m_status;
    std::optional<QString> m_error;
    bool m_open = true;
    bool m_saving = false;
};

// The card in the note's meta area: the material's state and the dialog.
class BriefingCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The note page makes its briefing card.")
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)

public:
    BriefingCardModel(BriefingServices& services, BriefingRow row, QObject* parent = nullptr);

    bool empty() const { return !briefingSummary(m_row.briefing, terms()).has_value(); }
    QString summary() const { return briefingSummary(m_row.briefing, terms()).value_or(QString()); }
    QStringList terms() const;
    BriefingRow row() const { return m_row; }
    // A new delivery of the meeting row.
    void setRow(BriefingRow row);

    // A fresh dialog state for the view to show (owned by this card).
    Q_INVOKABLE orv::BriefingDialogModel* openDialog();

Q_SIGNALS:
    void changed();
    void dialogClosed(bool saved);

private:
    BriefingServices& m_services;
    BriefingRow m_row;
};

}  // namespace orv
