#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orv {

class ServiceLocator;

// Rebuilds the hot words of the current meeting from its stored terms, the
// terms of its related and pinned meetings in the meeting memory and the
// glossary, so a running recogniser hears new terms without a restart. Only
// while the meeting is active (preparing to stopping); a paused meeting is
// left alone. Empty where the build has no meeting controller.
std::function<QCoro::Task<void>()> liveHotwordsRefresher(ServiceLocator& locator);

// The hot words a meeting's recogniser is given: the meeting's briefing
// terms, the meeting memory's terms of its related and pinned meetings (a
// failure there is logged and leaves them out), then the enabled glossary.
// Without a meeting, the glossary alone.
std::function<QCoro::Task<QStringList>(std::optional<QString>)> meetingHotwordsOf(ServiceLocator& locator);

}  // namespace orv
