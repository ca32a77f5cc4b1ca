#pragma once

#include <QCoro/QCoroTask>
#include "app/screens/home/models/upload_dialog_model.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace orv {

class MainWindowState;
class MeetingRepository;

// Notes and folders made from the sidebar: a planned note ahead of its
// meeting (asked for in the upload dialog) and a new folder by name.
class LibraryActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root makes the library actions.")
public:
    using Now = std::function<QDateTime()>;
    LibraryActions(std::shared_ptr<MeetingRepository> meetings, MainWindowState* window, Now now = {},
                   QObject* parent = nullptr);

    Q_INVOKABLE void planNote();
    // Ends when the dialog was dismissed or the note is made and open.
    QCoro::Task<void> createPlannedNote();
    // A blank name makes nothing; a new folder becomes the note list's filter.
    Q_INVOKABLE void createFolder(const QString& name);
    QCoro::Task<void> createFolderNamed(QString name);

Q_SIGNALS:
    // The view shows UploadDialog over this model.
    void dialogRequested(orv::UploadDialogModel* model);
    // A short message for the snack bar.
    void notice(const QString& text);

private:
    std::shared_ptr<MeetingRepository> meetings_;
    QPointer<MainWindowState> window_;
    Now now_;
};

}  // namespace orv
