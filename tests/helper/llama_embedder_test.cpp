/*
 * Loads small generated models through the real engine and checks what the embedder reports and
 * returns. The models are made once for the suite and shared by path, while each test builds its
 * own embedder from them. Text goes through tokenize and then embed, and the results are judged by
 * length and dot product. Bad input and bad files have to surface as EmbedderError.
 */
#include "helper/llama_embedder.h"
#include "tests/helper/embedding_fixture.h"
#include "tests/lm_runtime/gguf_fixture.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace skh;

namespace {

double norm(const std::vector<float>& v)
{
    double s = 0;
    for (float x : v)
        s += double(x) * x;
    return std::sqrt(s);
}

// For unit vectors this is the cosine: 1 for the same direction. b must be at least as long as a.
double dot(const std::vector<float>& a, const std::vector<float>& b)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += double(a[i]) * b[i];
    return s;
}

// Held by pointer so that the folder and models are made when the suite starts and removed when it
// ends, not at program start and exit.
class LlamaEmbedderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        meanModel = new QString(orv::test::makeEmbeddingGguf(dir->path(), QStringLiteral("mean")));
        noneModel = new QString(orv::test::makeEmbeddingGguf(dir->path(), QStringLiteral("none")));
    }
    static void TearDownTestSuite()
    {
        delete meanModel;
        delete noneModel;
        delete dir;
    }
    static std::string engineDir()
    {
        return (orv::test::prebuiltDir() + QStringLiteral("/llama")).toStdString();
    }
    static QTemporaryDir* dir;
    static QString* meanModel;
    static QString* noneModel;
};
QTemporaryDir* LlamaEmbedderTest::dir = nullptr;
QString* LlamaEmbedderTest::meanModel = nullptr;
QString* LlamaEmbedderTest::noneModel = nullptr;

} // namespace

TEST_F(LlamaEmbedderTest, PoolingComesFromTheFileAndVectorsAreUnitLength)
{
    // 1 and 0 are the engine's codes for mean and no pooling. Without pooling in the file, embed
    // must still give one unit vector of 64 numbers for the whole text.
    for (const auto& [path, pooling] : { std::pair { *meanModel, 1 }, std::pair { *noneModel, 0 } }) {
        LlamaEmbedder e(engineDir(), path.toStdString(), 2);
        EXPECT_EQ(e.poolingType(), pooling);
        EXPECT_EQ(e.dimension(), 64);
        EXPECT_GE(e.maxSequenceTokens(), 400);
        const auto tokens = e.tokenize("회의록 요약과 the quarterly report");
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(e.detokenize(tokens), "회의록 요약과 the quarterly report");
        const auto a = e.embed(tokens);
        ASSERT_EQ(a.size(), 64u);
        EXPECT_NEAR(norm(a), 1.0, 1e-4);
        // Deterministic: the same tokens give the same vector.
        EXPECT_NEAR(dot(a, e.embed(tokens)), 1.0, 1e-5);
        const auto b = e.embed(e.tokenize("completely different words about gardening"));
        // The weights are random, so closeness means nothing here; the check only shows that the
        // input changes the vector.
        EXPECT_LT(dot(a, b), 0.9999);
    }
}

TEST_F(LlamaEmbedderTest, OverlongSequenceAndMissingModelAreErrors)
{
    LlamaEmbedder e(engineDir(), meanModel->toStdString(), 2);
    // Five tokens over the limit, all of them a valid token, so the length is the only thing that
    // can be refused.
    std::vector<int32_t> many(size_t(e.maxSequenceTokens() + 5), e.tokenize("a").front());
    EXPECT_THROW(e.embed(many), EmbedderError);
    EXPECT_THROW(LlamaEmbedder(engineDir(), dir->filePath("missing.gguf").toStdString(), 2), EmbedderError);
}

// A damaged embedding model is an error with its cause; before, block count 0
// aborted the helper inside the engine.
TEST_F(LlamaEmbedderTest, ADamagedModelIsAnErrorWithItsCause)
{
    const QStringList small{"--embd", "16", "--heads", "2", "--pooling", "mean"};
    const std::pair<QStringList, std::string> cases[] = {
        {small + QStringList{"--set", "llama.block_count=0"}, "block count 0 is out of range"},
        {small + QStringList{"--truncate", "9000000"}, "data is not within the file bounds"},
    };
    // Each file is damaged by the generator's flags, and the error must contain the matching
    // cause, not merely be thrown.
    for (const auto& [flags, cause] : cases) {
        SCOPED_TRACE(cause);
        try {
            LlamaEmbedder(engineDir(), orv::test::ggufFixture(flags).toStdString(), 2);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "loaded";
        } catch (const EmbedderError& e) {
            EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
        }
    }
    // A sound model must still load in the same process after the two failures.
    EXPECT_GT(LlamaEmbedder(engineDir(), meanModel->toStdString(), 2).dimension(), 0);
}
