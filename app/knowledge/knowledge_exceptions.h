#pragma once

#include "app/core/app_exception.h"

namespace orv {

// The helper answered but the operation failed.
ORV_DECLARE_EXCEPTION(KnowledgeException, AppException)
// The helper cannot be used now (not ready, unreachable, model not loaded);
// the work is tried again later.
ORV_DECLARE_EXCEPTION(KnowledgeUnavailableException, AppException)
// Copying the helper into the support directory failed.
ORV_DECLARE_EXCEPTION(HelperInstallException, AppException)
// Registering or starting the helper's service failed.
ORV_DECLARE_EXCEPTION(HelperLaunchException, AppException)

} // namespace orv
