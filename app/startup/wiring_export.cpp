// Note export and import: made on first use over the repositories, the
// recorder and the host's meeting channel that the construction steps built.

#include "app/core/time_text.h"
#include "app/database/meeting_repository.h"
#include "app/database/settings_store.h"
#include "app/database/summary_repository.h"
#include "app/export/note_downloads.h"
#include "app/export/note_export_services.h"
#include "app/export/note_file.h"
#include "app/export/note_import.h"
#include "app/export/share_actions.h"
#include "app/meeting/meeting_channel.h"
#include "app/meeting/meeting_recorder.h"
#include "app/startup/service_locator.h"
#include "app/sync/app_notification_store.h"

#include <QDir>

namespace orv {

// Builds the export services on the first call and returns that same set on later calls. Both
// repositories must be registered by then; the recorder may be missing and is then passed on as
// null.
NoteExportServices& ServiceLocator::noteExport()
{
    if (noteExport_)
        return *noteExport_;
    auto meetings = services_.get<MeetingRepository>();
    auto summaries = services_.get<SummaryRepository>();
    auto recorder = services_.find<MeetingRecorder>();
    auto channel = services_.find<MeetingChannel>();
    // With no host channel registered, a new one stands in, so sharing and downloads still get one
    // common, non-null channel.
    if (!channel)
        channel = std::make_shared<MeetingChannel>();
    // The set is assembled in a local and stored only when complete. If a constructor throws,
    // noteExport_ stays empty and the next call starts over.
    auto out = std::make_unique<NoteExportServices>();
    out->writer = std::make_shared<NoteFileWriter>(meetings, summaries, recorder);
    out->importer = std::make_shared<NoteImporter>(meetings, paths_.recordingsDir());
    // Sharing reuses the writer made above, so the writer has to be created first.
    out->share = std::make_shared<ShareActions>(out->writer, meetings, std::make_shared<AppNotificationStore>(*database_),
                                                channel, paths_.supportDir());
    out->downloads = std::make_shared<NoteDownloads>(meetings, summaries, recorder, *settings_, channel);
    noteExport_ = std::move(out);
    return *noteExport_;
}

// Clears old share copies, measured against the locator's clock, and logs only if some were
// removed. Stale import staging is then cleared in the recordings directory, the same one the
// importer is given.
void ServiceLocator::removeExportLeftovers()
{
    const int removed =
        ShareActions::removeOldShareCopies(QDir(paths_.supportDir()).filePath(QStringLiteral("share")), clock_->nowMs());
    if (removed > 0)
        log(QStringLiteral("[export] removed %1 old share copies").arg(removed));
    NoteImporter::removeStaleStaging(paths_.recordingsDir());
}

}  // namespace orv
