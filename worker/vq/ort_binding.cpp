/*
 * Loads the runtime library, accepts one exact version of it, and runs models through its function
 * table. OrtBindings::instance() sets up the shared table, environment and memory description;
 * OrtSession::open() then builds the options, creates a session from a pack entry or a plain file,
 * and reads names, shapes and requested metadata. run() copies inputs into its own buffers, calls
 * the runtime and copies the outputs back, so results outlive the session. Statuses go through
 * check(), which turns a failure into an OrtException, and small guard objects free the handles
 * while it unwinds.
 */
#include "worker/vq/ort_binding.h"

#include "app/core/dynamic_library.h"
#include "worker/vq/ort_api_table.h"

#include <QDebug>

#include <cstring>

namespace orv {

namespace {

constexpr int kApiVersion = 23;
constexpr const char* kRuntimeVersion = "1.23.2";

// Mirrors the two-pointer struct that OrtGetApiBase returns, so the order of the members must stay
// as it is.
struct OrtApiBase {
    const void* (*getApi)(uint32_t version);
    const char* (*getVersionString)();
};

// Loaded once per process and never unloaded: sessions and their threads may
// use it until the process ends.
DynamicLibrary& runtimeLibrary()
{
    struct ProcessLifetime {
        DynamicLibrary lib;
        ~ProcessLifetime() { lib.release(); }
    };
    // The static is built once, but the test below runs on each call: after a failed load the
    // exception leaves lib unset, and the next call tries again.
    static ProcessLifetime loaded;
    if (!loaded.lib) {
        // Beside the worker (the build's lib folder); ORVANE_ONNXRUNTIME overrides.
        const QByteArray override = qgetenv("ORVANE_ONNXRUNTIME");
        loaded.lib = DynamicLibrary::open(override.isEmpty() ? "libonnxruntime.so.1" : override.toStdString());
        if (!loaded.lib)
            throw OrtException(QStringLiteral("ONNX Runtime not found: ")
                               + QString::fromLocal8Bit(loaded.lib.error().c_str()));
    }
    return loaded.lib;
}

// Has static storage because OrtBindings keeps a pointer to it in api_.
OrtApiTable gTable;
std::unique_ptr<OrtBindings> gBindings;
// One flag for the whole process, reset by each OrtSession::open() that gets as far as the
// provider choice, so it describes the latest session and not a particular one.
bool gCoreMLFellBack = false;

// Frees a runtime-allocated text on every path.
struct RuntimeText {
    // Needed for both the table and the allocator, since the text must be freed by the allocator
    // that made it.
    OrtBindings& b;
    char* p = nullptr;
    ~RuntimeText()
    {
        if (p)
            b.api().allocatorFree(b.allocator(), p);
    }
};

// Owns one runtime handle. Callers pass &p as the out pointer of a create call, so a handle is
// covered from the moment it exists, and a call that leaves p null releases nothing.
template <typename T, typename R> struct Guard {
    T* p = nullptr;
    R release;
    ~Guard()
    {
        if (p)
            release(p);
    }
    T* take() { return std::exchange(p, nullptr); }
};

size_t elementSize(OrtType type)
{
    return type == OrtType::float32 || type == OrtType::int32 ? 4 : 8;
}

}  // namespace

// A value outside the enum gives a null QString and no exception.
QString ortTypeName(OrtType type)
{
    switch (type) {
    case OrtType::float32: return QStringLiteral("OrtType.float32");
    case OrtType::int32: return QStringLiteral("OrtType.int32");
    case OrtType::int64: return QStringLiteral("OrtType.int64");
    }
    return {};
}

// The three typed accessors test which vector the variant holds, not the type field, and return a
// reference into this object, so the output must outlive its use.
const std::vector<float>& OrtOutput::floats() const
{
    if (auto* v = std::get_if<std::vector<float>>(&data))
        return *v;
    throw OrtException(QStringLiteral("output is not float32"));
}
const std::vector<int64_t>& OrtOutput::int64s() const
{
    if (auto* v = std::get_if<std::vector<int64_t>>(&data))
        return *v;
    throw OrtException(QStringLiteral("output is not int64"));
}
const std::vector<int32_t>& OrtOutput::int32s() const
{
    if (auto* v = std::get_if<std::vector<int32_t>>(&data))
        return *v;
    throw OrtException(QStringLiteral("output is not int32"));
}
size_t OrtOutput::elementCount() const
{
    return std::visit([](const auto& v) { return v.size(); }, data);
}
// Also accepts float data, where the cast drops the fraction: 2.7 gives 2. The emptiness test
// comes first because v[0] on an empty vector is undefined.
int64_t OrtOutput::firstInteger() const
{
    if (elementCount() == 0)
        throw OrtException(QStringLiteral("empty output"));
    return std::visit([](const auto& v) { return int64_t(v[0]); }, data);
}

OrtBindings& OrtBindings::instance()
{
    if (gBindings)
        return *gBindings;
    auto getBase = runtimeLibrary().symbol<const OrtApiBase* (*)()>("OrtGetApiBase");
    if (!getBase)
        throw OrtException(QStringLiteral("OrtGetApiBase not found"));
    const OrtApiBase* base = getBase();
    const QString version = QString::fromUtf8(base->getVersionString());
    // The slot indices below are those of this one runtime release.
    if (version != QLatin1String(kRuntimeVersion))
        throw OrtException(QStringLiteral("unsupported ONNX Runtime ") + version);
    const void* api = base->getApi(kApiVersion);
    if (!api)
        throw OrtException(QStringLiteral("ONNX Runtime API v23를 얻지 못했습니다"));
    // The API struct is treated as a plain array of function pointers, which is what lets at()
    // index it.
    gTable.slots = static_cast<void* const*>(api);

    // Built in a local and published in gBindings only after each step succeeded, so a failed
    // setup leaves nothing half made and the next call starts over.
    std::unique_ptr<OrtBindings> b(new OrtBindings);
    // Has to precede the first check(), which reads the error text through api_.
    b->api_ = &gTable;
    b->version_ = version;
    const QByteArray logId("skylance");
    b->check(gTable.createEnv(3, logId.constData(), &b->env_));
    b->check(gTable.createCpuMemoryInfo(1, 0, &b->memoryInfo_));
    gBindings = std::move(b);
    return *gBindings;
}

// Fetched on first use and then cached. It is the runtime's shared default allocator, so it is not
// released here.
void* OrtBindings::allocator()
{
    if (!allocator_)
        check(api_->defaultAllocator(&allocator_));
    return allocator_;
}

// Takes ownership of the status. The message is copied into a QString before the release because
// its characters belong to the status.
void OrtBindings::check(void* status) const
{
    if (!status)
        return;
    const QString message = QString::fromUtf8(api_->errorMessage(status));
    api_->releaseStatus(status);
    throw OrtException(message);
}

bool OrtSession::coreMLFellBack()
{
    return gCoreMLFellBack;
}

// The order matters: options are completed first, then the session is created from them, then
// names and metadata are read from the live handle. The model and weight bytes are locals of this
// function, so they stay in memory through session creation.
std::unique_ptr<OrtSession> OrtSession::open(const EnginePath& path, const Options& options)
{
    OrtBindings& b = OrtBindings::instance();
    const OrtApiTable& api = b.api();

    QByteArray model;
    QByteArray weights;
    QByteArray weightsName;
    if (path.isPackEntry()) {
        model = engine_pack::readEntry(path.file, path.entry);
        const QString dataEntry = path.entry + QStringLiteral(".data");
        if (engine_pack::hasEntry(path.file, dataEntry)) {
            weights = engine_pack::readEntry(path.file, dataEntry);
            // Keeps only the last path component, the name under which the weights are registered.
            // Entry "a/m.onnx" has data entry "a/m.onnx.data" and yields "m.onnx.data". Without a
            // slash lastIndexOf() gives -1, so mid(0) keeps the whole name.
            weightsName = dataEntry.mid(dataEntry.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
        }
    }

    auto releaseOptions = [&api](void* o) { api.releaseSessionOptions(o); };
    Guard<void, decltype(releaseOptions)> opts{nullptr, releaseOptions};
    b.check(api.createSessionOptions(&opts.p));
    b.check(api.setIntraOpThreads(opts.p, options.threads));
    b.check(api.setOptimizationLevel(opts.p, 99));
    gCoreMLFellBack = false;
    if (options.useCoreML) {
        using AppendCoreML = void* (*)(void*, uint32_t);
        // This function is a separate library export and not a table slot, so it is looked up by
        // name and may be missing.
        auto append = runtimeLibrary().symbol<AppendCoreML>("OrtSessionOptionsAppendExecutionProvider_CoreML");
        if (append) {
            b.check(append(opts.p, 0));
        } else {
            // No CoreML on this platform: the CPU provider runs the model.
            qInfo().noquote() << "[OrtSession] CoreML is not available here; using the CPU provider for" << path.text();
            gCoreMLFellBack = true;
        }
    }
    // Registers the weights under their file name so that a model loaded from memory, which has no
    // folder to search, can resolve its external data.
    if (!weights.isEmpty()) {
        const char* names[] = {weightsName.constData()};
        char* buffers[] = {weights.data()};
        const size_t lengths[] = {size_t(weights.size())};
        b.check(api.addExternalInitializersFromMemory(opts.p, names, buffers, lengths, 1));
    }

    // The handle is written straight into the session object, so its destructor closes it if a
    // later step throws.
    std::unique_ptr<OrtSession> session(new OrtSession);
    if (path.isPackEntry()) {
        b.check(api.createSessionFromArray(b.env(), model.constData(), size_t(model.size()), opts.p, &session->handle_));
    } else {
        const QByteArray file = path.file.toUtf8();
        b.check(api.createSession(b.env(), file.constData(), opts.p, &session->handle_));
    }
    // The session closes itself on a failure below.
    session->readNames();
    session->readMetadata(options.metadataKeys);
    return session;
}

// Appends a name and a shape in the same pass, so index i means the same input or output in both
// lists. run() relies on outputNames_ keeping the model's output order.
void OrtSession::readNames()
{
    OrtBindings& b = OrtBindings::instance();
    const OrtApiTable& api = b.api();
    for (bool inputs : {true, false}) {
        size_t count = 0;
        b.check(inputs ? api.inputCount(handle_, &count) : api.outputCount(handle_, &count));
        QStringList& names = inputs ? inputNames_ : outputNames_;
        for (size_t i = 0; i < count; ++i) {
            // Made anew in each pass, so each name is freed before the next is requested, also
            // when check() or declaredShape() throws.
            RuntimeText text{b};
            b.check(inputs ? api.inputName(handle_, i, b.allocator(), &text.p) : api.outputName(handle_, i, b.allocator(), &text.p));
            names << QString::fromUtf8(text.p);
            (inputs ? inputShapes_ : outputShapes_).push_back(declaredShape(inputs, i));
        }
    }
}

// An empty result means either a scalar or something that is not a tensor; the two look alike to
// the caller.
std::vector<int64_t> OrtSession::declaredShape(bool input, size_t index) const
{
    OrtBindings& b = OrtBindings::instance();
    const OrtApiTable& api = b.api();
    auto release = [&api](void* t) { api.releaseTypeInfo(t); };
    Guard<void, decltype(release)> type{nullptr, release};
    b.check(input ? api.inputTypeInfo(handle_, index, &type.p) : api.outputTypeInfo(handle_, index, &type.p));
    // A view into the type info held by the guard, so it gets no release of its own and must not
    // be used after this function.
    const void* tensor = nullptr;
    b.check(api.castToTensorInfo(type.p, &tensor));
    if (!tensor)
        return {};
    size_t dims = 0;
    b.check(api.dimensionsCount(const_cast<void*>(tensor), &dims));
    std::vector<int64_t> shape(dims);
    if (dims > 0)
        b.check(api.dimensions(const_cast<void*>(tensor), shape.data(), dims));
    return shape;
}

// Gives -1 for a bad index and for a dimension that is not positive. With a declared shape of {-1,
// 80}, axis 1 gives 80, while axes 0 and 2 give -1. A declared 0 also comes out as -1.
int64_t OrtSession::inputDim(int input, int axis) const
{
    if (input < 0 || size_t(input) >= inputShapes_.size())
        return -1;
    const auto& shape = inputShapes_[size_t(input)];
    return axis >= 0 && size_t(axis) < shape.size() && shape[size_t(axis)] > 0 ? shape[size_t(axis)] : -1;
}

int64_t OrtSession::outputDim(int output, int axis) const
{
    if (output < 0 || size_t(output) >= outputShapes_.size())
        return -1;
    const auto& shape = outputShapes_[size_t(output)];
    return axis >= 0 && size_t(axis) < shape.size() && shape[size_t(axis)] > 0 ? shape[size_t(axis)] : -1;
}

// Keys that the model lacks are left out of metadata_, so callers must expect a missing entry.
void OrtSession::readMetadata(const QStringList& keys)
{
    if (keys.isEmpty())
        return;
    OrtBindings& b = OrtBindings::instance();
    const OrtApiTable& api = b.api();
    auto release = [&api](void* m) { api.releaseMetadata(m); };
    Guard<void, decltype(release)> md{nullptr, release};
    b.check(api.modelMetadata(handle_, &md.p));
    for (const QString& key : keys) {
        const QByteArray k = key.toUtf8();
        RuntimeText value{b};
        b.check(api.lookupMetadata(md.p, b.allocator(), k.constData(), &value.p));
        if (value.p)
            metadata_[key] = QString::fromUtf8(value.p);
    }
}

OrtSession::~OrtSession()
{
    close();
}

// May be called repeatedly: the handle is cleared as it is released, so the destructor finds null
// after an explicit close. Names, shapes and metadata stay readable, while run() throws.
void OrtSession::close()
{
    if (handle_)
        OrtBindings::instance().api().releaseSession(std::exchange(handle_, nullptr));
}

OrtOutputs OrtSession::run(const OrtInputs& inputs)
{
    if (!handle_)
        throw OrtException(QStringLiteral("session closed"));
    OrtBindings& b = OrtBindings::instance();
    const OrtApiTable& api = b.api();

    // Everything made for this call, released on every path.
    struct Scratch {
        const OrtApiTable& api;
        std::vector<QByteArray> names;
        std::vector<std::vector<char>> buffers;
        std::vector<std::vector<int64_t>> shapes;
        std::vector<void*> values;
        std::vector<void*> outputs;
        ~Scratch()
        {
            for (void* v : values)
                if (v)
                    api.releaseValue(v);
            for (void* v : outputs)
                if (v)
                    api.releaseValue(v);
        }
    } s{api, {}, {}, {}, {}, {}};

    s.names.reserve(inputs.size());
    s.values.reserve(inputs.size());
    for (const auto& [name, tensor] : inputs) {
        s.names.push_back(name.toUtf8());
        const size_t bytes = std::visit([](const auto& v) { return v.size() * sizeof(v[0]); }, tensor.data);
        const size_t expected = std::visit([](const auto& v) { return v.size(); }, tensor.data);
        const bool typeMatches = (tensor.type == OrtType::float32 && std::holds_alternative<std::vector<float>>(tensor.data))
                                 || (tensor.type == OrtType::int32 && std::holds_alternative<std::vector<int32_t>>(tensor.data))
                                 || (tensor.type == OrtType::int64 && std::holds_alternative<std::vector<int64_t>>(tensor.data));
        if (!typeMatches)
            throw OrtException(QStringLiteral("tensor data does not match ") + ortTypeName(tensor.type));
        (void)expected;
        std::vector<char> buffer(std::max<size_t>(bytes, 1));
        std::visit([&buffer](const auto& v) { if (!v.empty()) memcpy(buffer.data(), v.data(), v.size() * sizeof(v[0])); }, tensor.data);
        std::vector<int64_t> shape = tensor.shape;
        const size_t dims = shape.size();
        if (shape.empty())
            shape.push_back(0);
        s.buffers.push_back(std::move(buffer));
        s.shapes.push_back(std::move(shape));
        void* value = nullptr;
        b.check(api.createTensor(b.cpuMemoryInfo(), s.buffers.back().data(), bytes, s.shapes.back().data(), dims,
                                 int(tensor.type), &value));
        s.values.push_back(value);
        (void)elementSize;
    }
    std::vector<const char*> inNames;
    for (const auto& n : s.names)
        inNames.push_back(n.constData());
    std::vector<QByteArray> outNameBytes;
    std::vector<const char*> outNames;
    for (const QString& n : outputNames_)
        outNameBytes.push_back(n.toUtf8());
    for (const auto& n : outNameBytes)
        outNames.push_back(n.constData());
    s.outputs.assign(outNames.size(), nullptr);

    b.check(api.run(handle_, nullptr, inNames.data(), s.values.data(), s.values.size(), outNames.data(), outNames.size(),
                    s.outputs.data()));

    OrtOutputs result;
    result.reserve(s.outputs.size());
    for (size_t i = 0; i < s.outputs.size(); ++i) {
        auto releaseInfo = [&api](void* p) { api.releaseTypeAndShape(p); };
        Guard<void, decltype(releaseInfo)> info{nullptr, releaseInfo};
        b.check(api.typeAndShape(s.outputs[i], &info.p));
        size_t dims = 0;
        b.check(api.dimensionsCount(info.p, &dims));
        std::vector<int64_t> shape(std::max<size_t>(dims, 1));
        b.check(api.dimensions(info.p, shape.data(), dims));
        shape.resize(dims);
        int type = 0;
        b.check(api.elementType(info.p, &type));
        void* data = nullptr;
        b.check(api.tensorData(s.outputs[i], &data));
        size_t count = 1;
        for (int64_t d : shape)
            count *= size_t(std::max<int64_t>(d, 0));
        OrtOutput out;
        out.shape = shape;
        switch (type) {
        case 1: {
            const auto* p = static_cast<const float*>(data);
            out.type = OrtType::float32;
            out.data = std::vector<float>(p, p + count);
            break;
        }
        case 6: {
            const auto* p = static_cast<const int32_t*>(data);
            out.type = OrtType::int32;
            out.data = std::vector<int32_t>(p, p + count);
            break;
        }
        case 7: {
            const auto* p = static_cast<const int64_t*>(data);
            out.type = OrtType::int64;
            out.data = std::vector<int64_t>(p, p + count);
            break;
        }
        default:
            throw OrtException(QStringLiteral("unsupported output element type ") + QString::number(type));
        }
        api.releaseValue(std::exchange(s.outputs[i], nullptr));
        result.emplace_back(outputNames_[int(i)], std::move(out));
    }
    return result;
}

const OrtOutput& outputNamed(const OrtOutputs& outputs, const QString& name)
{
    for (const auto& [n, o] : outputs)
        if (n == name)
            return o;
    throw OrtException(QStringLiteral("no output ") + name);
}

}  // namespace orv
