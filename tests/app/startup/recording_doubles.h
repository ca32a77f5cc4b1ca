#pragma once

// What a real meeting needs to start in these tests without audio or speech
// models: a whisper worker that answers every request at once, and catalog
// models placed as files of their size.

#include "app/core/worker.h"
#include "app/llm/provisioning/model_catalog.h"
#include "app/llm/provisioning/model_files.h"
#include "app/speech/whisper_config.h"
#include "app/startup/service_locator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <vector>

namespace orv::test {

// The whisper worker as a script: every request answered at once, the
// configurations it was asked to load kept.
class ScriptedWhisperWorker : public Worker {
public:
    explicit ScriptedWhisperWorker(std::vector<WhisperConfig>* loads) : loads_(loads) {}
    QString name() const override { return QStringLiteral("whisper_worker"); }
    QCoro::Task<void> start() override
    {
        running_ = true;
        co_return;
    }
    bool isRunning() const override { return running_; }
    QCoro::Task<Value> request(Value body) override
    {
        if (body["op"].toString() == QLatin1String("load"))
            loads_->push_back(WhisperConfig::fromValue(body["config"]));
        co_return Value();
    }
    void post(Value) override {}
    QCoro::Task<void> dispose(std::chrono::milliseconds) override
    {
        running_ = false;
        co_return;
    }

private:
    std::vector<WhisperConfig>* loads_;
    bool running_ = false;
};

// A catalog model "on disk": a sparse file of its size is what the model
// files count as installed, so nothing is downloaded.
inline void placeModel(const ModelFiles& files, const CatalogModel& model)
{
    const QString path = files.pathOf(model);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(model.sizeBytes));
    ASSERT_TRUE(files.isInstalled(model));
}

// The catalog's recognition and voice-activity models placed for the
// locator's own model files.
inline void placeSpeechModels(ServiceLocator& locator)
{
    const auto catalog = locator.services().get<ModelCatalog>();
    const auto files = locator.services().get<ModelFiles>();
    placeModel(*files, *catalog->asrModel());
    placeModel(*files, *catalog->vadModel());
}

}  // namespace orv::test
