#pragma once

// ONNX Runtime through its C API, loaded by name at first use. Only the
// engine workers call this; the app process never loads the runtime.

#include "app/core/app_exception.h"
#include "app/speech/engine/engine_pack.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace orv {

ORV_DECLARE_EXCEPTION(OrtException, AppException)

enum class OrtType { float32 = 1, int32 = 6, int64 = 7 };
QString ortTypeName(OrtType type);  // "OrtType.float32"

using OrtData = std::variant<std::vector<float>, std::vector<int32_t>, std::vector<int64_t>>;

struct OrtTensor {
    OrtData data;
    std::vector<int64_t> shape;
    OrtType type = OrtType::float32;

    static OrtTensor f32(std::vector<float> d, std::vector<int64_t> s) { return {std::move(d), std::move(s), OrtType::float32}; }
    static OrtTensor i32(std::vector<int32_t> d, std::vector<int64_t> s) { return {std::move(d), std::move(s), OrtType::int32}; }
    static OrtTensor i64(std::vector<int64_t> d, std::vector<int64_t> s) { return {std::move(d), std::move(s), OrtType::int64}; }
    bool operator==(const OrtTensor&) const = default;
};

struct OrtOutput {
    OrtType type = OrtType::float32;
    std::vector<int64_t> shape;
    OrtData data;
    bool operator==(const OrtOutput&) const = default;

    const std::vector<float>& floats() const;     // OrtException when not float32
    const std::vector<int64_t>& int64s() const;
    const std::vector<int32_t>& int32s() const;
    size_t elementCount() const;
    // First element as an integer of any integer type.
    int64_t firstInteger() const;
};

// Inputs in insertion order.
using OrtInputs = std::vector<std::pair<QString, OrtTensor>>;
using OrtOutputs = std::vector<std::pair<QString, OrtOutput>>;

struct OrtApiTable;

// The process's handle on the runtime: function table, environment and CPU
// memory description, made at the first use and kept for the process's life.
class OrtBindings {
public:
    static OrtBindings& instance();
    const OrtApiTable& api() const { return *api_; }
    void* env() const { return env_; }
    void* cpuMemoryInfo() const { return memoryInfo_; }
    void* allocator();
    // Throws OrtException with the status's message; releases the status.
    void check(void* status) const;
    QString version() const { return version_; }

private:
    OrtBindings() = default;
    const OrtApiTable* api_ = nullptr;
    void* env_ = nullptr;
    void* memoryInfo_ = nullptr;
    void* allocator_ = nullptr;
    QString version_;
};

class OrtSession {
public:
    struct Options {
        int threads = 1;
        QStringList metadataKeys;
        bool useCoreML = false;
    };

    static std::unique_ptr<OrtSession> open(const EnginePath& path, const Options& options);
    ~OrtSession();
    OrtSession(const OrtSession&) = delete;
    OrtSession& operator=(const OrtSession&) = delete;

    const QStringList& inputNames() const { return inputNames_; }
    const QStringList& outputNames() const { return outputNames_; }
    const std::map<QString, QString>& metadata() const { return metadata_; }
    // Shapes as the model declares them; a dimension named or left open is -1.
    const std::vector<std::vector<int64_t>>& inputShapes() const { return inputShapes_; }
    const std::vector<std::vector<int64_t>>& outputShapes() const { return outputShapes_; }
    // One declared dimension, or -1 when the model leaves it open (or has no such axis).
    int64_t inputDim(int input, int axis) const;
    int64_t outputDim(int output, int axis) const;
    bool isOpen() const { return handle_ != nullptr; }

    // Every output of the model, in output order.
    OrtOutputs run(const OrtInputs& inputs);
    void close();

    // Whether the last open fell back from CoreML (not on this platform).
    static bool coreMLFellBack();

private:
    OrtSession() = default;
    void readNames();
    void readMetadata(const QStringList& keys);
    std::vector<int64_t> declaredShape(bool input, size_t index) const;

    void* handle_ = nullptr;
    QStringList inputNames_;
    QStringList outputNames_;
    std::vector<std::vector<int64_t>> inputShapes_, outputShapes_;
    std::map<QString, QString> metadata_;
};

// The output by name; OrtException when absent.
const OrtOutput& outputNamed(const OrtOutputs& outputs, const QString& name);

}  // namespace orv
