#include "app/startup/service_locator.h"
#include "app/startup/wiring.h"

namespace orv {

namespace {

// The app's steps join the global catalog when the app library loads.
[[maybe_unused]] const bool registered = [] {
    addAppSteps(ServiceCatalog::global());
    return true;
}();

}  // namespace

}  // namespace orv
