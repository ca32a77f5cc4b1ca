#pragma once

#include "host/audio/pulse_connection.h"

#include <QString>
#include <optional>

namespace orv::host {

// Linux has no consent service for audio capture: a source is "granted" when
// the sound server answers and the source exists, "denied" when the server
// refuses this client, and "unknown" when it cannot tell (no server, no such
// source, no answer in time). "notDetermined" never occurs here.
class PermissionProbe {
public:
    enum class Source { Mic, System };

    // What one look at the sound server found.
    struct Outcome {
        bool reached = false;        // connected and answered
        int refusedCode = 0;         // the client library's error number of a failure
        bool sourceFound = false;
        bool operator==(const Outcome&) const = default;
    };

    virtual ~PermissionProbe() = default;
    // One of "granted", "denied", "unknown". Blocks for at most a few step timeouts.
    virtual QString state(Source source);
    // The answer of a request: true granted, false denied, none when unknown.
    std::optional<bool> request(Source source);

    static QString stateOf(const Outcome& outcome);
    static Outcome look(const SoundServer& server, Source source);

    explicit PermissionProbe(SoundServer server = {}) : server_(std::move(server)) {}
    const SoundServer& server() const { return server_; }

private:
    SoundServer server_;
};

}  // namespace orv::host
