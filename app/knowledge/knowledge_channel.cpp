/*
 * Turns calls from the host into Qt signals that go out on a later turn of the event loop, so
 * receivers do not run inside the host's call. A drop goes through deliverDrop(), which either
 * emits it or stores it in pendingDrops_. Connecting a receiver to droppedPaths schedules
 * flushPending(), which sends the stored drops through deliverDrop() again.
 */
#include "app/knowledge/knowledge_channel.h"

#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

namespace orv {

const QString KnowledgeChannel::kName = QStringLiteral("skylance/knowledge");

KnowledgeChannel::KnowledgeChannel(Messenger* messenger, QObject* parent)
    : QObject(parent), messenger_(messenger), channel_(kName, ChannelSide::App, messenger)
{
    ensureListening();
}

KnowledgeChannel::~KnowledgeChannel()
{
    if (handlerInstalled_)
        channel_.setMethodCallHandler({});
}

void KnowledgeChannel::ensureListening()
{
    if (handlerInstalled_)
        return;
    // The handler may be called when this object is gone, so it holds a guarded pointer and not a
    // bare this. The reply is a null value for every method, known or not.
    QPointer<KnowledgeChannel> self(this);
    channel_.setMethodCallHandler([self](MethodCall call) -> QCoro::Task<Value> {
        if (self)
            self->handleHostCall(call);
        co_return Value();
    });
    handlerInstalled_ = true;
}

namespace {

QString textForm(const Value& v)
{
    switch (v.kind()) {
    case Value::Kind::String: return v.toString();
    case Value::Kind::Null: return QStringLiteral("null");
    case Value::Kind::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Value::Kind::Int: return QString::number(v.toInt());
    case Value::Kind::Double: return QString::number(v.toDouble());
    // A nested list or map is not expanded: only the name of its kind is returned.
    default: return Value::kindName(v.kind());
    }
}

// Each element as text: strings as they are, anything else by its text form.
QStringList pathsOf(const Value& arguments)
{
    QStringList out;
    if (!arguments.is<ValueList>())
        return out;
    for (const Value& item : arguments.toList())
        out << textForm(item);
    return out;
}

}  // namespace

void KnowledgeChannel::handleHostCall(const MethodCall& call)
{
    if (call.method == QLatin1String("find")) {
        // Nobody to find for: the command is lost. Else after the host's call has returned.
        if (isSignalConnected(QMetaMethod::fromSignal(&KnowledgeChannel::findRequested)))
            QTimer::singleShot(0, this, [this] { Q_EMIT findRequested(); });
        return;
    }
    if (call.method != QLatin1String("onDrop"))
        return;
    const QStringList paths = pathsOf(call.arguments);
    // Arguments that are not a list end here too, since pathsOf() returns an empty list for them.
    if (paths.isEmpty())
        return;
    if (isSignalConnected(QMetaMethod::fromSignal(&KnowledgeChannel::droppedPaths)))
        QTimer::singleShot(0, this, [this, paths] { deliverDrop(paths); });
    else
        pendingDrops_.append(paths);
}

void KnowledgeChannel::deliverDrop(const QStringList& paths)
{
    // The last receiver may have gone while the drop waited for its turn.
    if (isSignalConnected(QMetaMethod::fromSignal(&KnowledgeChannel::droppedPaths)))
        Q_EMIT droppedPaths(paths);
    else
        pendingDrops_.append(paths);
}

void KnowledgeChannel::connectNotify(const QMetaMethod& signal)
{
    // Delivery waits for the event loop, so the connect call that led here has finished first.
    if (signal == QMetaMethod::fromSignal(&KnowledgeChannel::droppedPaths) && !pendingDrops_.isEmpty())
        QTimer::singleShot(0, this, &KnowledgeChannel::flushPending);
}

void KnowledgeChannel::flushPending()
{
    // The list is emptied before delivery because deliverDrop() may append to pendingDrops_ again
    // if the receiver disconnects midway.
    const QVector<QStringList> drops = std::exchange(pendingDrops_, {});
    for (const QStringList& paths : drops)
        deliverDrop(paths);
}

}  // namespace orv
