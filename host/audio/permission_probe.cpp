/*
 * Derives an audio permission answer from one short-lived sound server connection. look()
 * connects, asks for the default devices and looks one up, noting how far it got; stateOf() turns
 * that record into a word, and request() turns the word into an optional bool. Nothing is kept
 * between calls, so a changed server shows up at the next one.
 */
#include "host/audio/permission_probe.h"

#include <pulse/def.h>
#include <pulse/error.h>

namespace orv::host {

QString PermissionProbe::stateOf(const Outcome& outcome)
{
    // Refused credentials or access are the only refusal; anything else only
    // says the server could not be asked.
    if (outcome.refusedCode == PA_ERR_ACCESS || outcome.refusedCode == PA_ERR_AUTHKEY)
        return QStringLiteral("denied");
    if (outcome.reached && outcome.sourceFound)
        return QStringLiteral("granted");
    return QStringLiteral("unknown");
}

PermissionProbe::Outcome PermissionProbe::look(const SoundServer& server, Source source)
{
    Outcome outcome;
    PulseConnection connection(server, QByteArrayLiteral("Orvane permission probe"));
    try {
        connection.connect();
        const PulseConnection::ServerInfo info = connection.serverInfo();
        outcome.reached = true;
        if (source == Source::Mic) {
            outcome.sourceFound = !info.defaultSource.isEmpty() && connection.sourceInfo(info.defaultSource);
        } else if (!info.defaultSink.isEmpty()) {
            const auto sink = connection.sinkInfo(info.defaultSink);
            // System sound is recorded through the sink's monitor, so a sink without one counts as
            // not found.
            outcome.sourceFound = sink && !sink->monitorSource.isEmpty();
        }
    } catch (const PulseStepError& error) {
        // reached may already be true here; stateOf() tests the code first.
        outcome.refusedCode = error.code();
    }
    return outcome;
}

QString PermissionProbe::state(Source source)
{
    return stateOf(look(server_, source));
}

std::optional<bool> PermissionProbe::request(Source source)
{
    const QString answer = state(source);
    if (answer == QLatin1String("granted"))
        return true;
    if (answer == QLatin1String("denied"))
        return false;
    return std::nullopt;
}

}  // namespace orv::host
