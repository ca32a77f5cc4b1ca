#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace orv::host {

// One global shortcut through the desktop portal's GlobalShortcuts interface,
// the only way to get a system-wide key on Wayland. Binding is asynchronous
// and may ask the user; activations arrive as the `activated` signal.
class PortalShortcut : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kShortcutId = "meeting-hotkey";

    explicit PortalShortcut(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalShortcut() override;

    // Whether the session's portal offers GlobalShortcuts.
    bool available() const;
    // Starts a session and asks to bind the trigger ("CTRL+ALT+j"); false when
    // the request could not be sent. Replaces an earlier binding.
    bool bind(const QString& trigger, const QString& description);
    void release();
    bool bound() const { return !session_.isEmpty(); }
    // A bind is waiting for the desktop's answer (which may ask the user).
    bool binding() const { return !listeningPath_.isEmpty(); }

    // X keysym and Carbon modifier mask as a portal trigger text.
    static QString triggerText(uint32_t keysym, uint32_t modifiers);

Q_SIGNALS:
    void activated();
    void failed(const QString& reason);
    // The desktop answered a bind: bound or not.
    void settled(bool bound);

private Q_SLOTS:
    void onSessionResponse(uint response, const QVariantMap& results);
    void onBindResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusMessage& message);

private:
    QString requestPath(const QString& token) const;
    void listenForResponse(const QString& path, const char* slot);
    void stopListening();

    QDBusConnection bus_;
    QString session_;
    QString pendingSession_;
    QString pendingTrigger_;
    QString pendingDescription_;
    QString listeningPath_;
    const char* listeningSlot_ = nullptr;
    uint serial_ = 0;
};

}  // namespace orv::host
