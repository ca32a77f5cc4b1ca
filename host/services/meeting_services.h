#pragma once

#include "app/core/method_channel.h"
#include "host/services/file_panels.h"
#include "host/services/global_hot_key.h"
#include "host/services/hud.h"
#include "host/services/recording_player.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>

namespace orv::host {

// The HUD, hot-key, player, panel, share and conversion methods of the meeting
// channel "skylance/meeting". The meeting bridge hands every call whose method
// is in methods() to handle(); the rest (capture, permissions) stays with it.
class MeetingServices : public QObject {
    Q_OBJECT
public:
    struct Deps {
        // Sends a call to the app ("onHotkey", "onHudAction") without awaiting it.
        std::function<void(const QString& method, Value arguments)> callApp;
        // The level meter's snapshot (source → level 0..1, recent sources only).
        Hud::LevelSource levels;
        // The main window, or nullptr when it is gone.
        std::function<QWindow*()> window;
        // Panels; DesktopFilePanels over the main window when absent.
        std::shared_ptr<FilePanels> panels;
        // Starts a program detached with an argument vector; false when it cannot start.
        std::function<bool(const QString& program, const QStringList& arguments)> launch;
        // Full path of a program on PATH, or empty.
        std::function<QString(const QString& program)> findProgram;
        // Shows the file in the file manager; false when neither the file
        // manager nor the desktop's opener showed it. By default the file
        // manager is asked over the session bus and its answer awaited; without
        // one in time the folder is opened with xdg-open.
        std::function<QCoro::Task<bool>(const QString& path)> reveal;
        std::chrono::milliseconds fileManagerAnswer{5000};
        // How long the opener may run before it counts as showing the folder.
        std::chrono::milliseconds openerWait{3000};
    };

    explicit MeetingServices(Deps deps, QObject* parent = nullptr);
    ~MeetingServices() override;

    static const QStringList& methods();
    static bool handles(const QString& method) { return methods().contains(method); }
    // Answers one call; throws PlatformException for error replies and
    // MissingPluginException for a method not in methods().
    QCoro::Task<Value> handle(MethodCall call);

    // On quit: the hot key is released and the card hidden.
    void shutdown();

    Hud* hud() const { return hud_.get(); }
    GlobalHotKey* hotKey() const { return hotKey_; }
    RecordingPlayer* player() const { return player_; }

    // Mail hand-off details, exposed for tests.
    static QStringList mailArguments(const QString& path, const QString& body, const QString& subject,
                                     const QStringList& recipients);

private:
    QCoro::Task<Value> showHud(Value args);
    QCoro::Task<Value> registerHotkey(Value args);
    QCoro::Task<Value> playerLoad(Value args);
    Value playerState() const;
    QCoro::Task<Value> convert(Value args, bool encode);
    QCoro::Task<Value> shareFile(Value args);
    QCoro::Task<Value> pickAudioFiles();
    QCoro::Task<Value> saveFilePanel(Value args);

    Deps deps_;
    std::unique_ptr<Hud> hud_;
    GlobalHotKey* hotKey_;
    RecordingPlayer* player_;
    QThreadPool fileQueue_;
    QThreadPool encodeQueue_;
};

}  // namespace orv::host
