#pragma once

#include "app/core/app_exception.h"
#include "app/core/app_paths.h"

#include <QCoro/QCoroTask>

namespace orv {

// The model cache could not be emptied or made again; the message says which path.
ORV_DECLARE_EXCEPTION(ModelCacheException, AppException)

// Empties the folder "model_cache" of the support directory (making it when
// missing), on a worker thread. The knowledge helper's embedding model lives
// in its "embedding" folder and stays: the running helper reads it, and it
// would otherwise be downloaded again. The language models live under
// "models", never in the cache.
QCoro::Task<void> clearModelCache(AppPaths paths);

}  // namespace orv
