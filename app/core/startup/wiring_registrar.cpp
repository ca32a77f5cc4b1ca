#include "app/core/startup/service_locator.h"
#include "app/core/startup/wiring.h"

namespace orv {

namespace {

// The app's steps join the global catalog when the app library loads.
[[maybe_unused]] const bool registered = [] {
    addAppSteps(ServiceCatalog::global());
    return true;
}();

}  // namespace

}  // namespace orv
