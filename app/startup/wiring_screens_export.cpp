// The received notes' import on the main window: note files dropped on it
// and the received view's button, with the window's password prompt and
// snack bar.

#include "app/core/host_queries.h"
#include "app/database/meeting_repository.h"
#include "app/database/summary_repository.h"
#include "app/export/note_export_services.h"
#include "app/export/note_import_flow.h"
#include "app/screens/home/models/main_window_state.h"
#include "app/screens/home/models/navigation_state.h"
#include "app/startup/service_locator.h"
#include "app/startup/wiring_screens.h"

#include <QPointer>

namespace orv {

namespace {

// The flow and paths are by-value parameters, so they live in the coroutine's frame even if the
// std::function that started it is destroyed. A flow that is already gone ends the task with
// nothing imported.
QCoro::Task<void> importDropped(QPointer<NoteImportFlow> flow, QStringList paths)
{
    if (!flow)
        co_return;
    auto importing = flow->importNoteFiles(std::move(paths));
    co_await importing;
}

}  // namespace

NoteImportFlow* makeNoteImportFlow(ServiceLocator& locator, MainWindowState* window, QObject* parent)
{
    // The repositories are only tested for presence here; the flow itself gets the importer from
    // the locator's note export.
    if (!locator.services().find<MeetingRepository>() || !locator.services().find<SummaryRepository>())
        return nullptr;
    QPointer<MainWindowState> state(window);
    auto pick = []() -> QCoro::Task<QStringList> { return pickFilesAndFolders(PickPurpose::noteFiles); };
    // The received view is shown for any result, but a note opens only when exactly one id came
    // in: three ids leave the user at the list. Nothing happens once the window state is gone.
    auto show = [state](const QStringList& ids) {
        if (!state)
            return;
        state->navigation().showView(LibraryView::received);
        if (ids.size() == 1)
            state->navigation().openNote(ids.first());
    };
    auto* flow = new NoteImportFlow(locator.noteExport().importer, pick, show, parent);
    flow->setShown([state] { return state && state->isShown(); });
    return flow;
}

std::function<QCoro::Task<void>(QStringList)> noteFileDrops(NoteImportFlow* flow)
{
    QPointer<NoteImportFlow> weak(flow);
    return [weak](QStringList paths) { return importDropped(weak, std::move(paths)); };
}

}  // namespace orv
