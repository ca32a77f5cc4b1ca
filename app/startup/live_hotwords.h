#pragma once

#include <QCoro/QCoroTask>
#include <functional>

namespace orv {

class ServiceLocator;

// Rebuilds the hot words of the meeting being recorded or paused from its
// stored terms, its reference meetings and the glossary, so a running
// recogniser hears new terms without a restart. Does nothing while no
// meeting runs; empty where the build has no meeting controller.
std::function<QCoro::Task<void>()> liveHotwordsRefresher(ServiceLocator& locator);

}  // namespace orv
