#pragma once

#include <QString>
#include <exception>

namespace orv {

// The text a user is shown for a failure: the host's and the recogniser's
// own messages, else the error's text form.
QString meetingUserText(const std::exception& error);

}  // namespace orv
