#pragma once

// A private session bus with a Secret Service daemon (gnome-keyring) on it,
// unlocked with a throw-away password, so the secret store of the app can be
// used and inspected in tests without touching the user's own.

#include <QProcess>
#include <QString>
#include <memory>

namespace orv::test {

class TestKeyring {
public:
    // Needs HOME and XDG_RUNTIME_DIR pointing at a temporary folder (see
    // useHome). Throws std::runtime_error with a clear message when the bus
    // or the daemon cannot be started.
    TestKeyring();
    ~TestKeyring();
    QString busAddress() const { return address_; }

private:
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> keyring_;
    QString address_;
};

}  // namespace orv::test
