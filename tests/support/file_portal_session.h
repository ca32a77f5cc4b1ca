#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace orv::test {

// A private session bus with the stand-in file chooser portal
// (test_file_portal) on it. Point a program at it with
// DBUS_SESSION_BUS_ADDRESS=address(); answers are lines as that program reads them.
class FilePortalSession {
public:
    FilePortalSession() = default;
    ~FilePortalSession();
    FilePortalSession(const FilePortalSession&) = delete;
    FilePortalSession& operator=(const FilePortalSession&) = delete;

    // Starts the bus, and the portal unless `withPortal` is false; false with
    // error() when dbus-daemon or the portal cannot start.
    bool start(bool withPortal = true);
    const QString& address() const { return address_; }
    const QString& error() const { return error_; }
    // Queues the answer of the next request: paths, "accept" or "cancel".
    void answer(const QStringList& paths);
    void answer(const QString& word);
    // Every request the portal served, oldest first.
    QList<QJsonObject> requests() const;
    // Sets DBUS_SESSION_BUS_ADDRESS of this process to the private bus.
    void exportAddress() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> portal_;
    QString address_;
    QString error_;
};

}  // namespace orv::test
