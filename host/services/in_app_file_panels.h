#pragma once

#include "host/services/file_chooser_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQuickView>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;

namespace orv::host {

// The app's own file dialog (FileChooserModel in a window over the main
// window) and the small question whether files or folders are to be added,
// which the portal's chooser cannot offer in one panel.
class InAppFilePanels {
public:
    enum class PickKind { none, files, folders };

    explicit InAppFilePanels(std::function<QWindow*()> window);
    ~InAppFilePanels();

    // The chosen paths, or nullopt when cancelled.
    QCoro::Task<std::optional<QStringList>> show(FileChooserModel::Setup setup);
    QCoro::Task<PickKind> askKind();

    // The window shown now, or null; tests drive it.
    QQuickView* shown() const { return shown_.data(); }

private:
    QQmlEngine& engine();
    std::unique_ptr<QQuickView, void (*)(QQuickView*)> makeView(const QString& source, const QVariantMap& properties,
                                                                const QString& title, QSize size);

    std::function<QWindow*()> window_;
    std::unique_ptr<QQmlEngine> engine_;
    QPointer<QQuickView> shown_;
    QList<QPointer<QQuickView>> views_;
};

}  // namespace orv::host
