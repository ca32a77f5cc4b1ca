#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace orv {

// What the start-up sequence needs of the language-model service. The
// service's adapter maps its status onto these tests; tests use a double.
class StartupEngine {
public:
    virtual ~StartupEngine() = default;

    // The engine is loaded and can take work.
    virtual bool isReady() const = 0;
    // The last load, warm-up or the worker failed.
    virtual bool hasFailed() const = 0;
    // Loads the model file with the gpu back end and a 4096-token context.
    virtual QCoro::Task<void> load(QString modelPath, QString cacheDir) = 0;
    virtual QCoro::Task<void> warmUp() = 0;
    virtual QCoro::Task<void> unload() = 0;
};

}  // namespace orv
