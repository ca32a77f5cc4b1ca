#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWindow>
#include <functional>
#include <optional>

namespace orv::host {

// Open and save panels. The desktop's own dialogs are used through Qt's
// portal-aware file dialogs; tests substitute their own panels.
class FilePanels {
public:
    struct OpenOptions {
        QString acceptLabel;       // "업로드", "추가"
        bool audioOnly = false;    // audio and video files only
        bool operator==(const OpenOptions&) const = default;
    };

    virtual ~FilePanels() = default;
    // Chosen paths in the panel's order; empty when cancelled.
    virtual QCoro::Task<QStringList> openFiles(OpenOptions options) = 0;
    // The chosen path, or nullopt when cancelled.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) = 0;
};

// FilePanels through QtQuick.Dialogs, shown over the given window when it exists.
class QmlFilePanels : public FilePanels {
public:
    explicit QmlFilePanels(std::function<QWindow*()> window);
    ~QmlFilePanels() override;
    QCoro::Task<QStringList> openFiles(OpenOptions options) override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override;

private:
    std::function<QWindow*()> window_;
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace orv::host
