#pragma once

#include <QProcess>
#include <QString>
#include <memory>

namespace orv::test {

// A private X server for one test program: Xvfb picks a free display number
// itself (-displayfd), so parallel tests never collide.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    // Starts the server with one screen of the given size; false when Xvfb is missing.
    bool start(int width = 1280, int height = 800);
    // ":N", empty until started.
    const QString& display() const { return display_; }
    // Sets DISPLAY for this process (and the programs it starts).
    void exportDisplay() const;
    // start and exportDisplay, for a test program's main; says why on stderr when it cannot.
    bool startAsDisplay(int width = 1280, int height = 800);
    // Runs xdotool against this display; true when it exits with 0.
    bool xdotool(const QStringList& arguments) const;

private:
    std::unique_ptr<QProcess> process_;
    QString display_;
};

}  // namespace orv::test
