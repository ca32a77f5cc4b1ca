#include "host/services/file_panels.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QtDebug>

#include <QCoro/QCoroSignal>

#include <memory>

namespace orv::host {
namespace {

const char* kPanelQml = R"(
import QtQuick
import QtQuick.Dialogs
FileDialog {
    signal finished(bool ok)
    onAccepted: finished(true)
    onRejected: finished(false)
}
)";

// Turns the dialog's QML signal into one a coroutine can await.
class PanelOutcome : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_SLOT void finish(bool ok) { Q_EMIT finished(ok); }
    Q_SIGNAL void finished(bool ok);
};

struct LaterDeleter {
    void operator()(QObject* o) const
    {
        if (o)
            o->deleteLater();
    }
};
using DialogPtr = std::unique_ptr<QObject, LaterDeleter>;

QStringList localPaths(const QVariant& urls)
{
    QStringList out;
    for (const QUrl& url : urls.value<QList<QUrl>>())
        if (url.isLocalFile())
            out.append(url.toLocalFile());
    return out;
}

}  // namespace

struct QmlFilePanels::Engine {
    QQmlEngine engine;
    QQmlComponent component{&engine};
    Engine() { component.setData(kPanelQml, QUrl(QStringLiteral("qrc:/services/FilePanel.qml"))); }

    // Shows a dialog made by `setup`; the dialog is returned with its outcome.
    template <typename Setup>
    QCoro::Task<std::pair<DialogPtr, bool>> run(QWindow* parent, Setup setup)
    {
        DialogPtr dialog(component.create());
        if (!dialog) {
            qWarning().noquote() << "[MeetingNative] file panel failed:" << component.errorString();
            co_return std::pair{std::move(dialog), false};
        }
        if (parent)
            dialog->setProperty("parentWindow", QVariant::fromValue(parent));
        setup(dialog.get());
        PanelOutcome outcome;
        QObject::connect(dialog.get(), SIGNAL(finished(bool)), &outcome, SLOT(finish(bool)));
        QMetaObject::invokeMethod(dialog.get(), "open");
        const bool ok = co_await qCoro(&outcome, &PanelOutcome::finished);
        co_return std::pair{std::move(dialog), ok};
    }
};

QmlFilePanels::QmlFilePanels(std::function<QWindow*()> window) : window_(std::move(window)) {}

QmlFilePanels::~QmlFilePanels() = default;

QCoro::Task<QStringList> QmlFilePanels::openFiles(OpenOptions options)
{
    if (!engine_)
        engine_ = std::make_unique<Engine>();
    auto shown = engine_->run(window_ ? window_() : nullptr, [&](QObject* d) {
        d->setProperty("fileMode", 1);  // FileDialog.OpenFiles
        d->setProperty("acceptLabel", options.acceptLabel);
        if (options.audioOnly)
            d->setProperty("nameFilters",
                           QStringList{QStringLiteral("오디오·동영상 (*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.opus "
                                                      "*.wma *.aiff *.aif *.caf *.mp4 *.mov *.mkv *.webm *.avi)"),
                                       QStringLiteral("모든 파일 (*)")});
    });
    auto [dialog, ok] = co_await shown;
    if (!dialog || !ok)
        co_return QStringList{};
    co_return localPaths(dialog->property("selectedFiles"));
}

QCoro::Task<std::optional<QString>> QmlFilePanels::saveFile(QString suggestedName)
{
    if (!engine_)
        engine_ = std::make_unique<Engine>();
    auto shown = engine_->run(window_ ? window_() : nullptr, [&](QObject* d) {
        d->setProperty("fileMode", 2);  // FileDialog.SaveFile
        const QString home = QDir::homePath();
        d->setProperty("currentFolder", QUrl::fromLocalFile(home));
        d->setProperty("selectedFile", QUrl::fromLocalFile(QDir(home).filePath(suggestedName)));
    });
    auto [dialog, ok] = co_await shown;
    if (!dialog || !ok)
        co_return std::nullopt;
    const QUrl url = dialog->property("selectedFile").toUrl();
    if (!url.isLocalFile())
        co_return std::nullopt;
    co_return url.toLocalFile();
}

}  // namespace orv::host

#include "file_panels.moc"
