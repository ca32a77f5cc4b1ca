/*
 * Turns the embedded JSON list of downloadable models into checked CatalogModel values and answers
 * lookups over them. parse() passes each array element to CatalogModel::fromJson(), which reads
 * the fields through textField() and integerField() and throws CatalogFormatException on the first
 * bad one, so a catalog is read whole or not at all. The lookups scan the list in its order and
 * return copies; where several entries match, the order of the JSON matters.
 */
#include "app/llm/provisioning/model_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// Hub files pinned to a revision, so a re-upload under the same name cannot
// change what a verified download means.
const char kBuiltInCatalog[] = R"json([
  {"id": "gemma-4-e4b", "name": "Gemma 4 E4B", "version": "2026-05", "minRamGb": 15,
   "url": "https://huggingface.co/unsloth/gemma-4-E4B-it-GGUF/resolve/bfc15c382204943c3a8fff0c750b94ae2364d7a3/gemma-4-E4B-it-Q4_K_M.gguf",
   "sizeBytes": 4977171584,
   "sha256": "85a896a047553e842f25297ee5b031d64ff30147d9c4af17b1e4b394cd1fab87"},
  {"id": "gemma-4-e2b", "name": "Gemma 4 E2B", "version": "2026-05", "minRamGb": 6,
   "url": "https://huggingface.co/unsloth/gemma-4-E2B-it-GGUF/resolve/0314792d7f1f7e229411f620751375812bb9faf2/gemma-4-E2B-it-Q4_K_M.gguf",
   "sizeBytes": 3106738272,
   "sha256": "740185b21d22ceb83a11c3aa62ad5842ef32c70f6096d756bbee85a1e4ec34b8"},
  {"id": "embeddinggemma-300m", "kind": "embedding", "name": "EmbeddingGemma 300M", "version": "2026-10", "minRamGb": 0,
   "url": "https://huggingface.co/ggml-org/embeddinggemma-300M-qat-q4_0-GGUF/resolve/8dd0ca2a66a8f14470acb0e2a71f801afbc5fb73/embeddinggemma-300M-qat-Q4_0.gguf",
   "sizeBytes": 277852192,
   "sha256": "50d28e22432a148f6f8a86eab3700f92add5d1f54baf7790675a2a4dadbccf26"},
  {"id": "whisper-large-v3-turbo-q5_0", "kind": "asr", "name": "Whisper large-v3-turbo (q5_0)", "version": "2026-10", "minRamGb": 0,
   "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo-q5_0.bin",
   "sizeBytes": 574041195,
   "sha256": "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"},
  {"id": "whisper-small-q5_1", "kind": "asr", "name": "Whisper small (q5_1)", "version": "2026-10", "minRamGb": 0,
   "url": "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small-q5_1.bin",
   "sizeBytes": 190085487,
   "sha256": "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb"},
  {"id": "silero-vad-v6.2.0", "kind": "vad", "name": "Silero VAD v6.2.0 (ggml)", "version": "2026-10", "minRamGb": 0,
   "url": "https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin",
   "sizeBytes": 885098,
   "sha256": "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987"}
])json";

// Never returns, so the field readers can use a value right after their check without an else
// branch.
[[noreturn]] void missing(const QString& key, const QJsonObject& json)
{
    throw CatalogFormatException(QStringLiteral("model \"%1\" missing or invalid").arg(key), json);
}

QString textField(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    if (!v.isString())
        missing(key, json);
    return v.toString();
}

// JSON numbers arrive as doubles; only whole values within the 64-bit range count.
qint64 integerField(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    if (!v.isDouble())
        missing(key, json);
    const double d = v.toDouble();
    // 9.0e15 lies just under 2^53 (about 9.007e15), up to which a double holds every whole number
    // exactly, so the cast loses nothing: 4977171584 passes, 1.5 and 1e16 are refused.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e15)
        missing(key, json);
    return static_cast<qint64>(d);
}

// Keeps a catalog value from naming another directory once ModelFiles joins it into a path:
// "2026-05" passes; "..", "a/b" and an empty text do not.
bool isPlainSegment(const QString& s)
{
    return !s.isEmpty() && s != QLatin1String(".") && s != QLatin1String("..") && !s.contains(QLatin1Char('/'))
        && !s.contains(QLatin1Char('\\')) && !s.contains(QChar(0));
}

}  // namespace

QString kindName(ModelKind kind)
{
    switch (kind) {
    case ModelKind::llm: return QStringLiteral("llm");
    case ModelKind::embedding: return QStringLiteral("embedding");
    case ModelKind::asr: return QStringLiteral("asr");
    case ModelKind::vad: return QStringLiteral("vad");
    }
    return {};
}

QString toString(ModelKind kind) { return QStringLiteral("ModelKind.") + kindName(kind); }

QString CatalogModel::fileName() const
{
    // path() leaves out the query and fragment and decodes percent escapes, so a url ending in
    // "/m.bin?x=1" gives "m.bin". A path ending in a slash gives an empty name, which fromJson()
    // refuses.
    const QString path = url.path();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

CatalogModel CatalogModel::fromJson(const QJsonObject& json)
{
    CatalogModel m;
    const QJsonValue kind = json.value(QStringLiteral("kind"));
    // Entries without a kind are language models, as the first two built-in entries are.
    if (kind.isUndefined() || kind.isNull()) {
        m.kind = ModelKind::llm;
    } else {
        // A kind that is not a string is turned into text just for the error message; the loop
        // accepts strings alone.
        const QString text = kind.isString() ? kind.toString() : kind.toVariant().toString();
        bool found = false;
        // A new kind has to join this list as well as the switch in kindName(), or entries using
        // it are refused here.
        for (ModelKind k : {ModelKind::llm, ModelKind::embedding, ModelKind::asr, ModelKind::vad}) {
            if (kind.isString() && kindName(k) == text) {
                m.kind = k;
                found = true;
            }
        }
        if (!found)
            throw CatalogFormatException(QStringLiteral("model \"kind\" invalid: ") + text, json);
    }
    m.id = textField(json, QStringLiteral("id"));
    m.name = textField(json, QStringLiteral("name"));
    m.version = textField(json, QStringLiteral("version"));
    const qint64 ram = integerField(json, QStringLiteral("minRamGb"));
    // The upper bound, 1 << 20 or 1048576, makes the cast to int below lossless.
    if (ram < 0 || ram > 1 << 20)
        missing(QStringLiteral("minRamGb"), json);
    m.minRamGb = int(ram);
    const QString url = textField(json, QStringLiteral("url"));
    // Strict mode rejects a malformed address instead of repairing it; the scheme test also turns
    // away relative ones, which QUrl counts as valid.
    m.url = QUrl(url, QUrl::StrictMode);
    if (!m.url.isValid() || m.url.scheme().isEmpty())
        throw CatalogFormatException(QStringLiteral("invalid url: ") + url, json);
    m.sizeBytes = integerField(json, QStringLiteral("sizeBytes"));
    if (m.sizeBytes < 0)
        missing(QStringLiteral("sizeBytes"), json);
    m.sha256 = textField(json, QStringLiteral("sha256"));
    if (!isPlainSegment(m.id))
        missing(QStringLiteral("id"), json);
    if (!isPlainSegment(m.version))
        missing(QStringLiteral("version"), json);
    // Checked on the decoded name, so an escaped backslash such as "a%5Cb.bin" is caught too.
    if (!isPlainSegment(m.fileName()))
        throw CatalogFormatException(QStringLiteral("invalid url: ") + url, json);
    return m;
}

ModelCatalog ModelCatalog::parse(const QByteArray& jsonText)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(jsonText, &err);
    if (err.error != QJsonParseError::NoError)
        throw CatalogFormatException(QStringLiteral("catalog is not JSON: ") + err.errorString());
    if (!doc.isArray())
        throw CatalogFormatException(QStringLiteral("catalog is not a list"));
    // An empty array is accepted and gives a catalog in which every lookup finds nothing.
    QList<CatalogModel> models;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject())
            throw CatalogFormatException(QStringLiteral("catalog entry is not an object"));
        models.append(CatalogModel::fromJson(v.toObject()));
    }
    return ModelCatalog(std::move(models));
}

// Parses the text anew on each call, with the same checks as outside text, so a mistake in the
// literal shows as an exception at run time.
ModelCatalog ModelCatalog::builtIn() { return parse(QByteArray(kBuiltInCatalog)); }

QList<CatalogModel> ModelCatalog::llmModels() const
{
    QList<CatalogModel> out;
    for (const CatalogModel& m : models_)
        if (m.kind == ModelKind::llm)
            out.append(m);
    return out;
}

std::optional<CatalogModel> ModelCatalog::recommendedFor(qint64 memoryBytes) const
{
    // With the built-in entries, 16 GiB selects the one needing 15; 16,000,000,000 bytes are about
    // 14.9 GiB and select the one needing 6; 4 GiB selects none.
    const double gib = double(memoryBytes) / 1073741824.0;
    std::optional<CatalogModel> best;
    for (const CatalogModel& m : models_) {
        if (m.kind != ModelKind::llm || double(m.minRamGb) > gib)
            continue;
        // Strictly larger keeps the first of equal candidates, as a stable sort would.
        if (!best || m.minRamGb > best->minRamGb)
            best = m;
    }
    return best;
}

std::optional<CatalogModel> ModelCatalog::byId(const QString& id) const
{
    for (const CatalogModel& m : models_)
        if (m.id == id)
            return m;
    return std::nullopt;
}

// asrModel() relies on this order: two built-in entries are of kind asr and the larger stands
// first. Swapping them would make the small live model the main one.
std::optional<CatalogModel> ModelCatalog::firstOfKind(ModelKind kind) const
{
    for (const CatalogModel& m : models_)
        if (m.kind == kind)
            return m;
    return std::nullopt;
}

}  // namespace orv
