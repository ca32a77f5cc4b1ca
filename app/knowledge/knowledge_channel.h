#pragma once

#include "app/core/method_channel.h"

#include <QObject>
#include <QStringList>
#include <QVector>

namespace orv {

// The app's end of "skylance/knowledge" for the host's two calls: "onDrop"
// (the paths dropped on the window) and "find" (the window's find command),
// each turned into a signal delivered after the handler has returned. Drops
// that arrive while nothing is connected to `droppedPaths` are kept and
// delivered, in order, once the first receiver connects; find commands
// without a receiver are lost.
class KnowledgeChannel : public QObject {
    Q_OBJECT
public:
    static const QString kName;

    explicit KnowledgeChannel(Messenger* messenger = nullptr, QObject* parent = nullptr);
    ~KnowledgeChannel() override;

    // Installs the handler unless it is installed already.
    void ensureListening();
    // Turns one host call into its signal; any other method is ignored.
    void handleHostCall(const MethodCall& call);

    Messenger* messenger() const { return messenger_; }

Q_SIGNALS:
    void droppedPaths(const QStringList& paths);
    void findRequested();

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void deliverDrop(const QStringList& paths);
    void flushPending();

    Messenger* messenger_;
    MethodChannel channel_;
    QVector<QStringList> pendingDrops_;
    bool handlerInstalled_ = false;
};

}  // namespace orv
