#pragma once

#include "app/core/method_channel.h"
#include "host/services/file_panels.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWindow>
#include <functional>
#include <memory>

class QMimeData;

namespace orv::host {

// The host's end of "skylance/knowledge": PDF text per page, the open panel for
// files, and the calls "onDrop" and "find" to the app.
class KnowledgeChannel : public QObject {
    Q_OBJECT
public:
    static const QString kName;

    KnowledgeChannel(std::shared_ptr<FilePanels> panels, Messenger* messenger = nullptr,
                     QObject* parent = nullptr);
    ~KnowledgeChannel() override;

    QCoro::Task<Value> handle(MethodCall call);
    // Host to app; nothing is sent for an empty list.
    void reportDrop(const QStringList& paths);
    void sendFind();

private:
    void callApp(const QString& method, Value arguments);
    std::shared_ptr<FilePanels> panels_;
    Messenger* messenger_;
    MethodChannel channel_;
};

// Catches drags of files over a window before its content sees them, as a
// transparent layer: file drops are reported, every other drag and all mouse
// and key input pass through untouched.
class FileDropFilter : public QObject {
    Q_OBJECT
public:
    using DropHandler = std::function<void(const QStringList& paths)>;
    explicit FileDropFilter(DropHandler onDrop, QObject* parent = nullptr);
    void attach(QWindow* window);

    // Local paths of the file URLs in the drag; empty when any entry is not a local file.
    static QStringList filePaths(const QMimeData* mime);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DropHandler onDrop_;
};

// "orvane/updater": there is no in-app updater on Linux (the distribution
// updates the program), so "available" answers false and "check" does nothing.
class UpdaterChannel {
public:
    static const QString kName;
    explicit UpdaterChannel(Messenger* messenger = nullptr);
    ~UpdaterChannel();
    static QCoro::Task<Value> handle(MethodCall call);

private:
    MethodChannel channel_;
};

}  // namespace orv::host
