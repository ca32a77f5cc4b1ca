/*
 * Answers the app's knowledge and updater calls, sends events back to the app, and picks file
 * drops out of a window's events. Incoming calls pass from the channel's handler to a handle
 * coroutine, which runs PDF reading on the global thread pool and awaits the file panel. Outgoing
 * calls share one path that drops the reply. The drop filter knows nothing of the channel; it
 * hands the paths to the callback it was given.
 */
#include "host/services/knowledge_channel.h"

#include "host/services/pdf_text.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <variant>

namespace orv::host {
namespace {

// The parameters are taken by value, so they live in the coroutine frame: callApp drops the
// returned task, and its own arguments may be gone before the reply arrives.
QCoro::Task<void> sendWithoutWaiting(MethodChannel channel, QString method, Value arguments)
{
    try {
        // Named first: temporaries inside a co_await expression are not safe with this compiler.
        QCoro::Task<Value> call = channel.invokeMethod(std::move(method), std::move(arguments));
        co_await call;
    } catch (const AppException&) {
        // The app may have no handler yet; host-to-app calls are not answered.
    }
}

Value textList(const QStringList& items)
{
    ValueList out;
    out.reserve(size_t(items.size()));
    for (const QString& s : items)
        out.emplace_back(s);
    return Value(std::move(out));
}

// What the app's "pickFiles" asks for: its argument names the purpose;
// anything else is documents for the knowledge base.
FilePanels::OpenOptions pickOptions(const Value& purpose)
{
    using Formats = FilePanels::OpenOptions::Formats;
    const QString what = purpose.is<QString>() ? purpose.toString() : QString();
    if (what == QLatin1String("notes"))
        return {QStringLiteral("가져오기"), false, false, Formats::noteFiles};
    if (what == QLatin1String("model"))
        return {QStringLiteral("가져오기"), false, false, Formats::any};
    if (what == QLatin1String("pack"))
        return {QStringLiteral("설치"), false, true, Formats::any};
    return {QStringLiteral("추가"), false, true, Formats::documents};
}

}  // namespace

const QString KnowledgeChannel::kName = QStringLiteral("skylance/knowledge");
const QString UpdaterChannel::kName = QStringLiteral("orvane/updater");

KnowledgeChannel::KnowledgeChannel(std::shared_ptr<FilePanels> panels, Messenger* messenger, QObject* parent)
    : QObject(parent), panels_(std::move(panels)), messenger_(messenger),
      channel_(kName, ChannelSide::Host, messenger)
{
    // The handler may be called or resumed after this object is gone, so it holds a guarded
    // pointer. The check runs once, before handle starts; handle therefore must not touch members
    // after a co_await, and its branches work on locals from there on.
    QPointer<KnowledgeChannel> self(this);
    channel_.setMethodCallHandler([self](MethodCall call) -> QCoro::Task<Value> {
        if (!self)
            throw MissingPluginException(call.method);
        QCoro::Task<Value> task = self->handle(std::move(call));
        co_return co_await task;
    });
}

KnowledgeChannel::~KnowledgeChannel()
{
    channel_.setMethodCallHandler({});
}

QCoro::Task<Value> KnowledgeChannel::handle(MethodCall call)
{
    if (call.method == QLatin1String("extractPdfText")) {
        if (!call.arguments.is<QString>())
            throw PlatformException(QStringLiteral("bad_args"), QStringLiteral("path required"));
        // A copy, since the worker thread reads it while the coroutine is suspended.
        const QString path = call.arguments.toString();
        using Outcome = std::variant<QStringList, PlatformException>;
        // Several documents may be read at the same time, each on its own thread.
        QFuture<Outcome> job = QtConcurrent::run(QThreadPool::globalInstance(), [path]() -> Outcome {
            // Errors leave the worker as values in the variant and are thrown again after the
            // co_await, where the channel's caller can receive them.
            try {
                return extractPdfText(path);
            } catch (const PlatformException& e) {
                // Keeps the reader's own error code and message; other standard exceptions become
                // pdf_open_failed with the path as details.
                return e;
            } catch (const std::exception&) {
                return PlatformException(QStringLiteral("pdf_open_failed"), QStringLiteral("PDF를 열 수 없습니다"),
                                         path);
            }
        });
        const Outcome outcome = co_await job;
        if (const auto* error = std::get_if<PlatformException>(&outcome))
            throw *error;
        co_return textList(std::get<QStringList>(outcome));
    }
    if (call.method == QLatin1String("pickFiles")) {
        // Its own reference keeps the panels alive while the dialog is open, even if the channel
        // is destroyed meanwhile.
        std::shared_ptr<FilePanels> panels = panels_;
        QCoro::Task<QStringList> panel = panels->openFiles(pickOptions(call.arguments));
        const QStringList paths = co_await panel;
        co_return textList(paths);
    }
    throw MissingPluginException(call.method);
}

void KnowledgeChannel::callApp(const QString& method, Value arguments)
{
    sendWithoutWaiting(channel_, method, std::move(arguments));
}

void KnowledgeChannel::reportDrop(const QStringList& paths)
{
    if (!paths.isEmpty())
        callApp(QStringLiteral("onDrop"), textList(paths));
}

void KnowledgeChannel::sendFind()
{
    callApp(QStringLiteral("find"), Value());
}

FileDropFilter::FileDropFilter(DropHandler onDrop, QObject* parent) : QObject(parent), onDrop_(std::move(onDrop)) {}

void FileDropFilter::attach(QWindow* window)
{
    if (window)
        window->installEventFilter(this);
}

QStringList FileDropFilter::filePaths(const QMimeData* mime)
{
    QStringList out;
    if (!mime || !mime->hasUrls())
        return out;
    for (const QUrl& url : mime->urls()) {
        // One foreign entry rejects the whole drag: two local files plus a web address give an
        // empty list, and eventFilter then leaves the event to the window.
        if (!url.isLocalFile())
            return {};
        out.append(url.toLocalFile());
    }
    return out;
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so this cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (filePaths(drag->mimeData()).isEmpty())
            return QObject::eventFilter(watched, event);
        // Copy is set explicitly, whatever action the source proposed, so the source is not told
        // to move its files. It must go with accept(), as acceptProposedAction() would put the
        // proposed action back.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = filePaths(drop->mimeData());
        if (paths.isEmpty())
            return QObject::eventFilter(watched, event);
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The drop is already accepted here and is consumed even when no handler was given.
        if (onDrop_)
            onDrop_(paths);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

UpdaterChannel::UpdaterChannel(Messenger* messenger) : channel_(kName, ChannelSide::Host, messenger)
{
    // The handler is static and uses no object state, so it needs no guard like the one in
    // KnowledgeChannel.
    channel_.setMethodCallHandler(&UpdaterChannel::handle);
}

UpdaterChannel::~UpdaterChannel()
{
    channel_.setMethodCallHandler({});
}

QCoro::Task<Value> UpdaterChannel::handle(MethodCall call)
{
    if (call.method == QLatin1String("available"))
        co_return Value(false);
    if (call.method == QLatin1String("check"))
        co_return Value();
    throw MissingPluginException(call.method);
}

}  // namespace orv::host
