/*
 * Supplies the upload dialog's texts and turns its raw field values into one result. The two
 * factories choose the variant: whether an initial title exists, even an empty one, decides
 * whether the title field is shown. The view then calls confirm or dismiss, and the first call
 * settles the dialog.
 */
#include "app/screens/home/models/upload_dialog_model.h"

#include "app/core/text_lists.h"

namespace orv {

QString uploadTitleFromPath(const QString& path)
{
    const QString name = fileNameOf(path);
    // Only the last extension goes, so "a.b.mp3" gives "a.b". A dot at position 0 is no extension,
    // so ".wav" stays whole.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString trimmed = stem.trimmed();
    return trimmed.isEmpty() ? name : trimmed;
}

UploadDetails uploadDetails(bool hasTitleField, const QString& title, const QString& participants,
                            const QString& memo)
{
    UploadDetails d;
    if (hasTitleField)
        d.title = title.trimmed();
    d.participants = splitList(participants);
    // A memo of blanks alone counts as no memo.
    const QString m = memo.trimmed();
    if (!m.isEmpty())
        d.memo = m;
    return d;
}

UploadDialogModel::UploadDialogModel(QString title, QString confirm, std::optional<QString> initialTitle,
                                     int files, QObject* parent)
    : QObject(parent), m_dialogTitle(std::move(title)), m_confirmLabel(std::move(confirm)),
      m_initialTitle(std::move(initialTitle)), m_fileCount(files)
{
}

UploadDialogModel* UploadDialogModel::forFiles(const QStringList& paths, QObject* parent)
{
    std::optional<QString> initial;
    if (paths.size() == 1)
        initial = uploadTitleFromPath(paths.first());
    return new UploadDialogModel(u"파일 업로드"_qs, u"업로드"_qs, initial, static_cast<int>(paths.size()), parent);
}

UploadDialogModel* UploadDialogModel::forPlannedNote(QObject* parent)
{
    // The empty QString is a present value, unlike the nullopt that forFiles passes for several
    // files, so the title field appears.
    return new UploadDialogModel(u"노트 미리 만들기"_qs, u"만들기"_qs, QString(), 0, parent);
}

QString UploadDialogModel::filesLine() const
{
    if (m_fileCount <= 1)
        return {};
    return u"파일 "_qs + QString::number(m_fileCount) + u"개를 각각 노트로 만듭니다. 제목은 파일 이름입니다."_qs;
}

void UploadDialogModel::confirm(const QString& title, const QString& participants, const QString& memo)
{
    if (m_answered)
        return;
    // Set before the signal, so a slot that calls confirm or dismiss again gets no second answer.
    m_answered = true;
    Q_EMIT accepted(uploadDetails(hasTitleField(), title, participants, memo));
}

void UploadDialogModel::dismiss()
{
    if (m_answered)
        return;
    m_answered = true;
    Q_EMIT rejected();
}

}  // namespace orv
