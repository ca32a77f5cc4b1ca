#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace orv::host {

// Held while the host must not be put to sleep behind the user's back (a
// recording, or the app's post-meeting work). Ending it is destroying it.
class ProcessActivity {
public:
    virtual ~ProcessActivity() = default;
};

// Begins an activity with a reason shown to the user by the desktop.
using ActivityFactory = std::function<std::unique_ptr<ProcessActivity>(const QString& reason)>;

// An idle inhibitor of the login manager (systemd-logind over the system bus).
// Where there is no login manager the activity is still returned, holding nothing.
std::unique_ptr<ProcessActivity> beginIdleInhibitor(const QString& reason);

}  // namespace orv::host
