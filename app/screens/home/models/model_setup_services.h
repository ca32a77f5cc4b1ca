#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orv {

// A language model of the catalog, as the setup screen shows it.
struct SetupModel {
    QString id;
    QString name;
    int64_t sizeBytes = 0;
    int minMemoryGb = 0;
    // The model's file name in the catalog ("gemma-….gguf").
    QString fileName = {};
    bool operator==(const SetupModel&) const = default;
};

// A running transfer: progress events, then finished or failed (message of
// the download failure). `cancel` tears it down.
class SetupTransfer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> cancel() = 0;

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    void finished();
    void failed(const QString& message);
};

// The services the first-run setup needs: catalog, model files, downloads,
// the speech-engine pack and the settings.
class ModelSetupServices {
public:
    virtual ~ModelSetupServices() = default;
    virtual QVector<SetupModel> llmModels() const = 0;
    virtual std::optional<SetupModel> recommendedFor(int64_t memoryBytes) const = 0;
    virtual QCoro::Task<int64_t> readPhysicalMemory() = 0;
    virtual QCoro::Task<bool> hasFreeSpace(int64_t bytes) = 0;
    virtual bool isInstalled(const SetupModel& model) const = 0;
    // Throws on a size or digest mismatch, with a message for the user.
    // onVerified hears the bytes checked so far while the digest runs.
    using VerifiedFn = std::function<void(qint64 checked, qint64 total)>;
    virtual QCoro::Task<void> importFile(const SetupModel& model, const QString& path, VerifiedFn onVerified) = 0;
    // Stops the check of the import that runs; it then fails.
    virtual void stopImport() {}
    // The file the user picks in the desktop's file panel; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickModelFile() = 0;
    virtual std::unique_ptr<SetupTransfer> downloadModel(const SetupModel& model) = 0;
    virtual bool packExists() const = 0;
    virtual std::unique_ptr<SetupTransfer> downloadPack() = 0;
    // Stores the model id as the chosen model.
    virtual QCoro::Task<void> saveModelId(const QString& modelId) = 0;
};

}  // namespace orv
