#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

namespace orv::host {

// Open and save panels; tests substitute their own.
class FilePanels {
public:
    struct OpenOptions {
        QString acceptLabel;       // "업로드", "추가"
        bool audioOnly = false;    // audio and video files only
        bool folders = false;      // folders may be chosen as well as files
        // What the chooser offers first besides audio: any file, the
        // documents the knowledge base reads, or note files.
        enum class Formats { any, documents, noteFiles };
        Formats formats = Formats::any;
        bool operator==(const OpenOptions&) const = default;
    };

    virtual ~FilePanels() = default;
    // Chosen paths in the panel's order; empty when cancelled.
    virtual QCoro::Task<QStringList> openFiles(OpenOptions options) = 0;
    // The chosen path, or nullopt when cancelled.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) = 0;
};

// The folder a panel starts in: the one last chosen from, kept in the
// settings, else the home folder.
QString panelStartFolder();
// Remembers the folder of a chosen path (a chosen folder's parent).
void rememberPanelChoice(const QString& path);

// `name` when nothing is called so in `folder`, else the first free
// "name (2).ext", "name (3).ext", …: a proposed name never replaces a file.
QString freeFileName(const QString& folder, const QString& name);

// The name filters of a chooser: (label, glob patterns), the first in force.
struct NameFilter {
    QString label;
    QStringList globs;  // "*.wav"; empty: every file
};
QList<NameFilter> openFilters(const FilePanels::OpenOptions& options);

class PortalFilePanels;
class InAppFilePanels;

// The program's panels: the desktop's own file chooser through the portal
// where the session bus offers it, else the app's own dialog.
class DesktopFilePanels : public FilePanels {
public:
    explicit DesktopFilePanels(std::function<QWindow*()> window,
                               QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopFilePanels() override;
    QCoro::Task<QStringList> openFiles(OpenOptions options) override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override;

    // Whether the last panel came from the portal (false before any).
    bool usedPortal() const { return usedPortal_; }
    InAppFilePanels& inApp() { return *inApp_; }

private:
    QCoro::Task<bool> portalUsable();
    void portalAnswered(bool answered);

    std::unique_ptr<PortalFilePanels> portal_;
    std::unique_ptr<InAppFilePanels> inApp_;
    bool portalWorks_ = true;
    bool usedPortal_ = false;
};

}  // namespace orv::host
