/*
 * Lets the user pick files or a save target, through the desktop's portal where it works and the
 * app's own dialog otherwise. openFiles and saveFile take the same path: check the portal, ask it,
 * and fall back only when the answer is nullopt. An empty list is a cancelled dialog and ends the
 * request. The folder of the first chosen path is stored in the settings, and both start there
 * next time.
 */
#include "host/services/file_panels.h"

#include "host/services/file_chooser_portal.h"
#include "host/services/in_app_file_panels.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace orv::host {
namespace {

const char* kLastFolderKey = "filePanels/lastFolder";

QString openTitle(bool directory)
{
    return directory ? QStringLiteral("폴더 선택") : QStringLiteral("파일 선택");
}

}  // namespace

QString panelStartFolder()
{
    const QString last = QSettings().value(QLatin1String(kLastFolderKey)).toString();
    // The stored folder may have been removed or unmounted since, so it is checked on each use.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

void rememberPanelChoice(const QString& path)
{
    if (path.isEmpty())
        return;
    // Stores the parent of the choice: both the file "/a/b.wav" and the chosen folder "/a/b" store
    // "/a".
    QSettings().setValue(QLatin1String(kLastFolderKey), QFileInfo(path).absolutePath());
}

QString freeFileName(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    if (name.isEmpty() || !QFileInfo::exists(dir.filePath(name)))
        return name;
    // The extension starts at the last dot that is not the name's first character.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "talk.wav" splits into "talk" and ".wav", "a.tar.gz" into "a.tar" and ".gz". ".env" has its
    // last dot at 0 and stays whole, giving ".env (2)".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // Counts up from 2 until a name is unused: with "talk.wav" and "talk (2).wav" present, the
    // result is "talk (3).wav". Nothing is created, so the name is free only at the time of the
    // check.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!QFileInfo::exists(dir.filePath(candidate)))
            return candidate;
    }
}

QList<NameFilter> openFilters(const FilePanels::OpenOptions& options)
{
    using Formats = FilePanels::OpenOptions::Formats;
    const auto globs = [](std::initializer_list<const char*> extensions) {
        QStringList out;
        for (const char* ext : extensions)
            out << QStringLiteral("*.") + QLatin1String(ext);
        return out;
    };
    // The empty glob list stands for all files in both dialogs.
    const NameFilter everything{QStringLiteral("모든 파일"), {}};
    // Tested first, so audioOnly takes precedence over formats.
    if (options.audioOnly)
        return {NameFilter{QStringLiteral("오디오·동영상"),
                           globs({"wav", "mp3", "m4a", "aac", "flac", "ogg", "opus", "wma", "aiff", "aif", "caf",
                                  "mp4", "mov", "mkv", "webm", "avi"})},
                everything};
    if (options.formats == Formats::documents)
        return {NameFilter{QStringLiteral("문서 (PDF, Markdown, 텍스트, Word, PowerPoint, Excel)"),
                           globs({"pdf", "md", "markdown", "txt", "docx", "pptx", "xlsx"})},
                everything};
    if (options.formats == Formats::noteFiles)
        return {NameFilter{QStringLiteral("노트 파일 (.sknote)"), globs({"sknote"})}, everything};
    return {};
}

// Both dialogs get the window callback, so it must not be moved into the first of them.
DesktopFilePanels::DesktopFilePanels(std::function<QWindow*()> window, QDBusConnection bus)
    : portal_(std::make_unique<PortalFilePanels>(std::move(bus), window)),
      inApp_(std::make_unique<InAppFilePanels>(window))
{
}

// Defaulted here, where both dialog classes are complete, as unique_ptr needs that to delete them.
DesktopFilePanels::~DesktopFilePanels() = default;

QCoro::Task<bool> DesktopFilePanels::portalUsable()
{
    // Once portalWorks_ is false it stays false, and later requests go straight to the app's own
    // dialog.
    if (portalWorks_) {
        auto asking = portal_->available();
        portalWorks_ = co_await asking;
    }
    co_return portalWorks_;
}

void DesktopFilePanels::portalAnswered(bool answered)
{
    // A portal that failed once is not asked again in this run.
    portalWorks_ = answered;
    usedPortal_ = answered;
}

QCoro::Task<QStringList> DesktopFilePanels::openFiles(OpenOptions options)
{
    const QList<NameFilter> filters = openFilters(options);
    const QString start = panelStartFolder();
    auto checking = portalUsable();
    std::optional<QStringList> chosen;
    if (co_await checking) {
        bool directory = false;
        // The portal is asked for either files or folders, never both, so a request that allows
        // both first asks which. The app's own dialog lists both together and needs no such
        // question.
        if (options.folders) {
            auto kind = inApp_->askKind();
            const InAppFilePanels::PickKind picked = co_await kind;
            if (picked == InAppFilePanels::PickKind::none)
                co_return QStringList{};
            directory = picked == InAppFilePanels::PickKind::folders;
        }
        auto opening = portal_->open({openTitle(directory), options.acceptLabel, true, directory, filters, start});
        chosen = co_await opening;
        portalAnswered(chosen.has_value());
    }
    // A cancelled portal dialog holds an empty list, which is still a value, so no second dialog
    // opens.
    if (!chosen) {
        usedPortal_ = false;
        auto showing = inApp_->show({FileChooserModel::Kind::open, true, options.folders, true, options.acceptLabel,
                                     filters, start, {}});
        chosen = co_await showing;
    }
    if (!chosen || chosen->isEmpty())
        co_return QStringList{};
    rememberPanelChoice(chosen->front());
    co_return *chosen;
}

QCoro::Task<std::optional<QString>> DesktopFilePanels::saveFile(QString suggestedName)
{
    const QString start = panelStartFolder();
    auto checking = portalUsable();
    std::optional<QStringList> chosen;
    if (co_await checking) {
        // The desktop's chooser asks before it replaces a file; the proposal is a free name.
        auto saving = portal_->save({QStringLiteral("파일 저장"), QStringLiteral("저장"),
                                     freeFileName(start, suggestedName), start});
        chosen = co_await saving;
        portalAnswered(chosen.has_value());
    }
    if (!chosen) {
        usedPortal_ = false;
        // The name goes in as suggested, because FileChooserModel makes it free itself for
        // whichever folder is shown.
        auto showing = inApp_->show(
            {FileChooserModel::Kind::save, true, false, false, QStringLiteral("저장"), {}, start, suggestedName});
        chosen = co_await showing;
    }
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    rememberPanelChoice(chosen->front());
    co_return chosen->front();
}

}  // namespace orv::host
