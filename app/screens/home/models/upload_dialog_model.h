#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <QtQml/qqmlregistration.h>

namespace orv {

// What the upload dialog returns when confirmed.
struct UploadDetails {
    std::optional<QString> title;  // none when the dialog had no title field
    QStringList participants;
    std::optional<QString> memo;
    bool operator==(const UploadDetails&) const = default;
};

// Title of a note made from one picked file: its name without the last
// extension, trimmed; the whole name when that leaves nothing.
QString uploadTitleFromPath(const QString& path);

// The values of the confirmed dialog.
UploadDetails uploadDetails(bool hasTitleField, const QString& title, const QString& participants,
                            const QString& memo);

// The upload dialog's texts and result, for the view.
class UploadDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The upload flow makes the model of its dialog.")
    Q_PROPERTY(QString dialogTitle READ dialogTitle CONSTANT)
    Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
    Q_PROPERTY(bool hasTitleField READ hasTitleField CONSTANT)
    Q_PROPERTY(QString initialTitle READ initialTitle CONSTANT)
    Q_PROPERTY(QString filesLine READ filesLine CONSTANT)

public:
    // The picked or dropped files: one gives a prefilled title, several none.
    static UploadDialogModel* forFiles(const QStringList& paths, QObject* parent = nullptr);
    // A note prepared before its meeting: an empty title field, no files.
    static UploadDialogModel* forPlannedNote(QObject* parent = nullptr);

    QString dialogTitle() const { return m_dialogTitle; }
    QString confirmLabel() const { return m_confirmLabel; }
    bool hasTitleField() const { return m_initialTitle.has_value(); }
    QString initialTitle() const { return m_initialTitle.value_or(QString()); }
    QString filesLine() const;

    Q_INVOKABLE void confirm(const QString& title, const QString& participants, const QString& memo);
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    // Exactly one of these, once.
    void accepted(const orv::UploadDetails& details);
    void rejected();

private:
    UploadDialogModel(QString title, QString confirm, std::optional<QString> initialTitle, int files,
                      QObject* parent);

    QString m_dialogTitle;
    QString m_confirmLabel;
    std::optional<QString> m_initialTitle;
    int m_fileCount = 0;
    bool m_answered = false;
};

}  // namespace orv
