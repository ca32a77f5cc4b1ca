#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace orv::test {

// A private PulseAudio daemon for one test: its own runtime and home folders
// (mode 0700), no sound card, stopped when the object goes.
class PulseServer {
public:
    // modules: the arguments of each --load, e.g. "module-null-sink sink_name=orvtest".
    explicit PulseServer(QStringList modules);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool started() const { return started_; }
    const QString& error() const { return error_; }
    // The client library's server string: "unix:<dir>/pulse/native".
    QByteArray address() const;
    // Runs pactl with the server's environment; returns its exit code.
    int pactl(const QStringList& arguments, QString* output = nullptr) const;
    // How far ahead of the clock the sink has mixed, as the server reports it;
    // none when it cannot be read.
    std::optional<int64_t> sinkLatencyUs(const QString& sink) const;
    // Plays the file into the sink and waits until it has been played.
    bool play(const QString& sink, const QString& file, int timeoutMs = 30000) const;
    void stop();

    static QStringList nullSinkModules(const QString& sink);

private:
    QProcessEnvironment environment() const;
    QTemporaryDir dir_;
    bool started_ = false;
    QString error_;
};

}  // namespace orv::test
