#include "host/services/in_app_file_panels.h"

#include "app/screens/shared/models/app_theme.h"
#include "app/screens/shared/models/offline_network.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QQuickItem>
#include <QtDebug>

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace orv::host {
namespace {

// The view is left to the event loop: the answer arrives from inside its QML.
void deleteLater(QQuickView* view)
{
    if (view) {
        view->hide();
        view->deleteLater();
    }
}

// The top left of a window of `size` centred over `over`, kept on the
// screen the parent is on.
QPoint centredOver(const QRect& over, QSize size)
{
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(over.center());
    if (QScreen* screen = QGuiApplication::screenAt(over.center())) {
        const QRect area = screen->availableGeometry();
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    }
    return frame.topLeft();
}

// Turns the question's QML signal into one a coroutine can await.
class KindAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_SLOT void answer(const QString& kind) { Q_EMIT answered(kind); }
    Q_SIGNAL void answered(const QString& kind);
};

}  // namespace

InAppFilePanels::InAppFilePanels(std::function<QWindow*()> window) : window_(std::move(window)) {}

InAppFilePanels::~InAppFilePanels()
{
    // Views still waiting for their deferred delete go before their engine.
    for (const QPointer<QQuickView>& view : views_)
        delete view.data();
}

QQmlEngine& InAppFilePanels::engine()
{
    if (!engine_) {
        engine_ = std::make_unique<QQmlEngine>();
        // File names are anyone's text: nothing they name is fetched.
        keepQmlOffline(*engine_);
        // The app's theme lives in the shared screens module of the resources.
        engine_->addImportPath(QStringLiteral("qrc:/"));
    }
    return *engine_;
}

std::unique_ptr<QQuickView, void (*)(QQuickView*)> InAppFilePanels::makeView(const QString& source,
                                                                             const QVariantMap& properties,
                                                                             const QString& title, QSize size)
{
    std::unique_ptr<QQuickView, void (*)(QQuickView*)> view(new QQuickView(&engine(), nullptr), &deleteLater);
    view->setInitialProperties(properties);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(source));
    if (view->status() != QQuickView::Ready) {
        for (const QQmlError& e : view->errors())
            qWarning().noquote() << "[MeetingNative] file dialog failed:" << e.toString();
        view.reset();
        return {nullptr, &deleteLater};
    }
    view->setTitle(title);
    // Its buttons, fields and list take the app's theme, also when it changes.
    Themes::instance()->paintWindow(view.get());
    view->setMinimumSize(QSize(420, 200));
    view->resize(size);
    if (QWindow* parent = window_ ? window_() : nullptr) {
        // A child of the window it asks for: over its middle and blocking
        // only it, as the desktop's own chooser does.
        view->setTransientParent(parent);
        view->setModality(Qt::WindowModal);
        view->setPosition(centredOver(parent->geometry(), view->size()));
    } else {
        view->setModality(Qt::ApplicationModal);
    }
    view->show();
    view->requestActivate();
    shown_ = view.get();
    views_.removeIf([](const QPointer<QQuickView>& v) { return v.isNull(); });
    views_ << shown_;
    return view;
}

QCoro::Task<std::optional<QStringList>> InAppFilePanels::show(FileChooserModel::Setup setup)
{
    auto owned = std::make_unique<FileChooserModel>(std::move(setup));
    FileChooserModel* model = owned.get();
    auto view = makeView(QStringLiteral("qrc:/services/qml/FileChooser.qml"),
                         {{QStringLiteral("chooser"), QVariant::fromValue(model)}}, model->title(), QSize(780, 540));
    if (!view)
        co_return std::nullopt;
    // Goes with the view, after the items that bind to it.
    owned.release()->setParent(view.get());
    // Closed by the window manager: cancelled.
    QObject::connect(view.get(), &QWindow::visibleChanged, model, [model](bool visible) {
        if (!visible)
            model->cancel();
    });
    const bool accepted = co_await qCoro(model, &FileChooserModel::finished);
    const QStringList chosen = model->chosen();
    view.reset();
    if (!accepted)
        co_return std::nullopt;
    co_return chosen;
}

QCoro::Task<InAppFilePanels::PickKind> InAppFilePanels::askKind()
{
    auto view = makeView(QStringLiteral("qrc:/services/qml/PickKind.qml"), {}, QStringLiteral("추가"), QSize(420, 170));
    if (!view)
        co_return PickKind::files;
    KindAnswer answer;
    QObject::connect(view->rootObject(), SIGNAL(chosen(QString)), &answer, SLOT(answer(QString)));
    QObject::connect(view.get(), &QWindow::visibleChanged, &answer, [&answer](bool visible) {
        if (!visible)
            answer.answer(QString());
    });
    const QString kind = co_await qCoro(&answer, &KindAnswer::answered);
    view.reset();
    if (kind == QLatin1String("files"))
        co_return PickKind::files;
    if (kind == QLatin1String("folders"))
        co_return PickKind::folders;
    co_return PickKind::none;
}

}  // namespace orv::host

#include "in_app_file_panels.moc"
