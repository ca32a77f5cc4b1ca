// The ONNX Runtime binding in this process, on the synthetic models.

#include "worker/vq/ort_binding.h"
#include "tests/app/speech/engine/vq_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

// The packs are made once for the suite and shared. The tests only read them, so their order does
// not matter.
class OrtBindingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        pack = test::makeVqPack(dir->path(), {"--plain", "--binding-models"});
        extPackDir = new QTemporaryDir;
        extPack = test::makeVqPack(extPackDir->path(), {"--external-weights"});
    }
    static void TearDownTestSuite()
    {
        // Deleting the folders removes their files. Sessions are local to each test, so none is
        // open by now.
        delete dir;
        delete extPackDir;
    }
    static QString file(const char* name) { return dir->path() + QLatin1Char('/') + QLatin1String(name); }

    // The suite is set up before a fixture object exists, so the shared state has to be static.
    static inline QTemporaryDir* dir = nullptr;
    static inline QTemporaryDir* extPackDir = nullptr;
    static inline QString pack;
    static inline QString extPack;
};

TEST_F(OrtBindingTest, ReportsTheRuntimeVersion)
{
    // The match is exact, so a change of the runtime means changing this text too.
    EXPECT_EQ(OrtBindings::instance().version(), QStringLiteral("1.23.2"));
}

TEST_F(OrtBindingTest, OpensFromAFileAndFromAPackEntryWithTheSameNamesAndMetadata)
{
    const OrtSession::Options options{2, {"k0", "k1", "k3", "missing"}, false};
    // An empty entry name means the path is a plain file. The model a_4 on disk and the entry a/4
    // must look alike from outside.
    auto fromFile = OrtSession::open({file("a_4"), {}}, options);
    auto fromPack = OrtSession::open({pack, "a/4"}, options);
    for (auto* s : {fromFile.get(), fromPack.get()}) {
        EXPECT_EQ(s->inputNames(), (QStringList{"x", "x_lens"}));
        EXPECT_EQ(s->outputNames(), (QStringList{"enc", "enc_lens"}));
        const std::map<QString, QString> expected{{"k0", "8"}, {"k1", "10"}, {"k3", "18"}};
        EXPECT_EQ(s->metadata(), expected);  // a key the model lacks is absent
    }
}

TEST_F(OrtBindingTest, EmptyMetadataKeysGiveAnEmptyMap)
{
    auto s = OrtSession::open({pack, "a/4"}, {1, {}, false});
    EXPECT_TRUE(s->metadata().empty());
}

TEST_F(OrtBindingTest, RunsWithExternalWeightsFromThePack)
{
    // The encoder's weights live in a/4.data; without them the model could not run.
    auto s = OrtSession::open({extPack, "a/4"}, {1, {"k0"}, false});
    // 2560 samples make two frames of 1280, so the encoder returns one batch of 4 channels with 2
    // frames each, and the length output is 2.
    const auto out = s->run({{"x", OrtTensor::f32(test::frameSignal({0.2, 0.4}), {1, 2560})},
                             {"x_lens", OrtTensor::i64({2560}, {1})}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].second.shape, (std::vector<int64_t>{1, 4, 2}));
    const auto& enc = out[0].second.floats();
    // Values lie channel by channel, so index 1 is the next frame and index 2 the next channel.
    // Channel 0 holds a quarter of the signal level: 0.2 gives 0.05 and 0.4 gives 0.1.
    EXPECT_NEAR(enc[0], 0.05, 1e-5);  // channel 0, frame 0
    EXPECT_NEAR(enc[1], 0.1, 1e-5);   // channel 0, frame 1
    EXPECT_NEAR(enc[2], 0.05, 1e-5);  // channel 1, frame 0
    EXPECT_EQ(out[1].second.int64s(), (std::vector<int64_t>{2}));
    // The shapes as the model declares them; named dimensions are open (-1).
    EXPECT_EQ(s->inputShapes(), (std::vector<std::vector<int64_t>>{{1, -1}, {1}}));
    EXPECT_EQ(s->outputShapes(), (std::vector<std::vector<int64_t>>{{1, 4, -1}, {1}}));
    EXPECT_EQ(s->outputDim(0, 1), 4);
    EXPECT_EQ(s->outputDim(0, 2), -1);
    EXPECT_EQ(s->inputDim(0, 0), 1);
    // An index out of range answers -1, the same as an open dimension, so the caller cannot tell
    // the two apart.
    EXPECT_EQ(s->inputDim(2, 0), -1);  // no such input
    EXPECT_EQ(s->inputDim(0, 5), -1);  // no such axis
}

TEST_F(OrtBindingTest, ScalarOutputHasOneElementAndNoDimensions)
{
    auto s = OrtSession::open({file("scalar_out.onnx"), {}}, {});
    const auto out = s->run({{"x", OrtTensor::f32({1.5f, 2.5f}, {2})}});
    const OrtOutput& sum = outputNamed(out, "sum");
    // A scalar has an empty shape, and the product of no dimensions is 1, so one value must be
    // read: 1.5 + 2.5 = 4. The integer output cuts the fractions off.
    EXPECT_TRUE(sum.shape.empty());
    EXPECT_EQ(sum.floats(), (std::vector<float>{4.0f}));
    EXPECT_EQ(outputNamed(out, "as_int").int32s(), (std::vector<int32_t>{1, 2}));
}

TEST_F(OrtBindingTest, ZeroLengthInputRuns)
{
    auto s = OrtSession::open({file("scalar_out.onnx"), {}}, {});
    // The shape {0} agrees with the empty vector, and the sum over nothing is 0.
    const auto out = s->run({{"x", OrtTensor::f32({}, {0})}});
    EXPECT_EQ(outputNamed(out, "sum").floats(), (std::vector<float>{0.0f}));
}

TEST_F(OrtBindingTest, FailuresAreOrtExceptionsAndTheSessionStaysUsable)
{
    auto s = OrtSession::open({file("bool_out.onnx"), {}}, {});
    try {
        s->run({{"x", OrtTensor::f32({1, -1}, {2})}});
        FAIL() << "bool output accepted";
    } catch (const OrtException& e) {
        // Element type 9 is bool in ONNX, a type the binding does not convert.
        EXPECT_EQ(e.message(), QStringLiteral("unsupported output element type 9"));
    }
    auto enc = OrtSession::open({pack, "a/4"}, {});
    EXPECT_THROW(enc->run({{"x", OrtTensor::f32({0}, {1, 1})}}), OrtException);  // x_lens missing
    EXPECT_THROW(OrtSession::open({file("a_6"), {}}, {}), OrtException);          // not a model
    // This fails on reading the pack, before there is a model to load, so the more general
    // exception is expected.
    EXPECT_THROW(OrtSession::open({pack, "a/9"}, {}), AppException);             // no such entry
    // The same session that has just refused an incomplete call must now run: 1280 samples give a
    // length of one frame.
    const auto out = enc->run({{"x", OrtTensor::f32(std::vector<float>(1280, 0.5f), {1, 1280})},
                               {"x_lens", OrtTensor::i64({1280}, {1})}});
    EXPECT_EQ(out[1].second.int64s(), (std::vector<int64_t>{1}));
}

TEST_F(OrtBindingTest, RunAfterCloseFailsAndCloseTwiceIsHarmless)
{
    auto s = OrtSession::open({file("scalar_out.onnx"), {}}, {});
    s->close();
    s->close();
    try {
        s->run({{"x", OrtTensor::f32({1}, {1})}});
        FAIL();
    } catch (const OrtException& e) {
        // toString() puts the type in front of the message, while message() returns the text
        // alone.
        EXPECT_EQ(e.toString(), QStringLiteral("OrtException: session closed"));
    }
}

TEST_F(OrtBindingTest, CoreMLFallsBackToTheCpuProvider)
{
    // The last option asks for CoreML. The session must open and compute without it, and the
    // fallback is reported by a static call, not by the session.
    auto s = OrtSession::open({file("scalar_out.onnx"), {}}, {1, {}, true});
    EXPECT_TRUE(OrtSession::coreMLFellBack());
    EXPECT_EQ(outputNamed(s->run({{"x", OrtTensor::f32({2}, {1})}}), "sum").floats(), (std::vector<float>{2}));
}

}  // namespace
}  // namespace orv
