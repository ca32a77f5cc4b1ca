#pragma once

#include "app/screens/home/models/upload_dialog_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace orv {

class NavigationState;

// Notes made from audio files: the files picked (or given), the details
// asked in the upload dialog, the import, then the new note or the list.
class UploadFlow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the upload flow.")
public:
    using Pick = std::function<QCoro::Task<QStringList>()>;
    using Import = std::function<QCoro::Task<QStringList>(QStringList paths, std::optional<QString> folderId,
                                                          std::optional<QString> memo, QStringList participants,
                                                          std::optional<QString> title)>;

    using ImportInto = std::function<QCoro::Task<void>(QString meetingId, QString path)>;

    UploadFlow(Pick pick, Import import, NavigationState* navigation, QObject* parent = nullptr);
    // The import of a file into a planned note; without it such an upload says so.
    void setImportInto(ImportInto importInto) { importInto_ = std::move(importInto); }

    // Asks for audio files, then runs the upload.
    Q_INVOKABLE void upload();
    // Ends when the dialog was dismissed or the import has ended.
    QCoro::Task<void> uploadFiles(QStringList paths);
    // A file for the planned note: asked for, then imported into that note
    // without the dialog.
    Q_INVOKABLE void uploadInto(const QString& plannedId);
    QCoro::Task<void> uploadIntoPlanned(QString plannedId, QStringList paths);

Q_SIGNALS:
    // The view shows UploadDialog over this model.
    void dialogRequested(orv::UploadDialogModel* model);
    // A short message for the snack bar.
    void snack(const QString& text);

private:
    QCoro::Task<void> uploadPaths(QStringList paths, std::optional<QString> plannedId);

    Pick pick_;
    Import import_;
    ImportInto importInto_;
    QPointer<NavigationState> navigation_;
};

}  // namespace orv
