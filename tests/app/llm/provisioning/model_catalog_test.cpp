/*
 * Pins down the model catalog from two sides: the built-in list, with its order, sizes and memory
 * floors, and the JSON parser with its refusals. The parser tests start from a single valid object
 * and alter one key at a time, so a failure can be blamed on that key. A thrown format exception
 * is turned into its message, which the table of bad entries compares word for word. No state
 * passes between the tests; each builds its own catalog or entry.
 */
#include "app/llm/provisioning/model_catalog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace orv;

namespace {

// This object has to stay valid: the table of malformed entries changes one key of it, and a
// second fault here could be reported in place of the intended one. It leaves out "kind" on
// purpose for the test of the default.
QJsonObject entry()
{
    return QJsonObject{{"id", "m"}, {"name", "M"}, {"version", "1"}, {"minRamGb", 4},
                       {"url", "https://hub.example/o/r/resolve/abc/m.gguf"}, {"sizeBytes", 10}, {"sha256", QString(64, 'a')}};
}

// Returns the message of the refusal, or an empty string when the entry parses, so a bad entry
// that is accepted shows up as a mismatch with its expected text. The exception must also carry
// the whole object it was raised for.
QString failureOf(const QJsonObject& json)
{
    try {
        CatalogModel::fromJson(json);
    } catch (const CatalogFormatException& e) {
        EXPECT_EQ(e.source(), json);
        return e.message();
    }
    return {};
}

TEST(ModelCatalogTest, TheBuiltInCatalogHoldsItsModelsInOrder)
{
    const ModelCatalog c = ModelCatalog::builtIn();
    QStringList ids;
    for (const CatalogModel& m : c.models())
        ids.append(m.id);
    // The lists are compared in order, so moving an entry fails just as adding or dropping one
    // does.
    EXPECT_EQ(ids, (QStringList{"gemma-4-e4b", "gemma-4-e2b", "embeddinggemma-300m", "whisper-large-v3-turbo-q5_0", "whisper-small-q5_1", "silero-vad-v6.2.0"}));
    for (const CatalogModel& m : c.models()) {
        SCOPED_TRACE(m.id.toStdString());
        EXPECT_EQ(m.url.scheme(), "https");
        EXPECT_EQ(m.sha256.size(), 64);
        EXPECT_GT(m.sizeBytes, 0);
    }
    EXPECT_EQ(c.byId("gemma-4-e4b")->minRamGb, 15);
    EXPECT_EQ(c.byId("gemma-4-e4b")->fileName(), "gemma-4-E4B-it-Q4_K_M.gguf");
    EXPECT_EQ(c.byId("gemma-4-e2b")->minRamGb, 6);
    EXPECT_EQ(c.vadModel()->fileName(), "ggml-silero-v6.2.0.bin");
    EXPECT_EQ(c.vadModel()->sizeBytes, 885098);
    EXPECT_EQ(c.asrModel()->id, "whisper-large-v3-turbo-q5_0");
    EXPECT_EQ(c.liveAsrModel()->fileName(), "ggml-small-q5_1.bin");
    EXPECT_EQ(c.liveAsrModel()->sizeBytes, 190085487);
    EXPECT_EQ(c.embeddingModel()->kind, ModelKind::embedding);
    ASSERT_EQ(c.llmModels().size(), 2);
    EXPECT_EQ(c.llmModels()[0].id, "gemma-4-e4b");
    EXPECT_EQ(c.byId("gemma-3-old"), std::nullopt);
}

TEST(ModelCatalogTest, RecommendationEdges)
{
    const ModelCatalog c = ModelCatalog::builtIn();
    constexpr qint64 GiB = 1073741824;
    struct Case {
        qint64 bytes;
        const char* expected;  // nullptr: none
    };
    // The memory floor is inclusive: exactly 15 GiB gets the larger model, one byte less drops to
    // the one with a floor of 6, and one byte under 6 GiB gets nothing.
    for (const Case& k : {Case{15 * GiB, "gemma-4-e4b"}, Case{15 * GiB - 1, "gemma-4-e2b"}, Case{16 * GiB, "gemma-4-e4b"},
                          Case{8 * GiB, "gemma-4-e2b"}, Case{6 * GiB, "gemma-4-e2b"}, Case{6 * GiB - 1, nullptr},
                          Case{4 * GiB, nullptr}, Case{0, nullptr}}) {
        SCOPED_TRACE(k.bytes);
        const auto m = c.recommendedFor(k.bytes);
        if (k.expected)
            EXPECT_EQ(m ? m->id : QString(), QString::fromLatin1(k.expected));
        else
            EXPECT_EQ(m, std::nullopt);
    }
    EXPECT_EQ(16106127360, 15 * GiB);
}

TEST(ModelCatalogTest, AnEntryWithoutKindIsALanguageModel)
{
    EXPECT_EQ(CatalogModel::fromJson(entry()).kind, ModelKind::llm);
    QJsonObject e = entry();
    // An explicit JSON null counts the same as a missing key.
    e["kind"] = QJsonValue::Null;
    EXPECT_EQ(CatalogModel::fromJson(e).kind, ModelKind::llm);
    e["kind"] = "vad";
    EXPECT_EQ(CatalogModel::fromJson(e).kind, ModelKind::vad);
    EXPECT_EQ(toString(ModelKind::asr), "ModelKind.asr");
}

TEST(ModelCatalogTest, MalformedEntriesNameTheirFault)
{
    struct Case {
        const char* name;
        QString key;
        QJsonValue value;  // undefined: the key is removed
        QString message;
    };
    // A wrong type and a missing key share one message, while an unknown kind or a bad url is
    // quoted back. The size 1.5 is a valid JSON number but no whole count of bytes, so it is
    // refused like text.
    const QList<Case> cases = {
        {"unknown kind", "kind", "speech", "model \"kind\" invalid: speech"},
        {"size as text", "sizeBytes", "10", "model \"sizeBytes\" missing or invalid"},
        {"fractional size", "sizeBytes", 1.5, "model \"sizeBytes\" missing or invalid"},
        {"no id", "id", QJsonValue::Undefined, "model \"id\" missing or invalid"},
        {"ram as text", "minRamGb", "4", "model \"minRamGb\" missing or invalid"},
        {"no sha", "sha256", QJsonValue::Undefined, "model \"sha256\" missing or invalid"},
        {"url not text", "url", 3, "model \"url\" missing or invalid"},
        // Ids, versions and file names become directories and files under the models folder.
        {"id with a slash", "id", "../../etc", "model \"id\" missing or invalid"},
        {"version dot-dot", "version", "..", "model \"version\" missing or invalid"},
        {"url without file", "url", "https://hub.example/o/r/", "invalid url: https://hub.example/o/r/"},
        {"url not parsable", "url", "::not a url", "invalid url: ::not a url"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QJsonObject e = entry();
        if (k.value.isUndefined())
            e.remove(k.key);
        else
            e[k.key] = k.value;
        EXPECT_EQ(failureOf(e), k.message);
    }
}

TEST(ModelCatalogTest, ParseRejectsTextsThatAreNotAListOfObjects)
{
    // In turn: broken JSON, an object instead of a list, a list holding a number, and an object
    // whose id is not text.
    for (const char* text : {"{", "{}", "[1]", "[{\"id\": 1}]"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ModelCatalog::parse(text), CatalogFormatException);
    }
    // An empty list is valid and gives a catalog without models.
    EXPECT_TRUE(ModelCatalog::parse("[]").models().isEmpty());
}

}  // namespace
