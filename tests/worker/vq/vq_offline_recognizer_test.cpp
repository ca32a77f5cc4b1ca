// The offline recogniser in this process on the synthetic pack.

#include "app/core/message_value.h"
#include "worker/vq/vq_offline_recognizer.h"
#include "worker/vq/vq_stream_recognizer.h"
#include "tests/app/speech/engine/vq_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv {
namespace {

using test::centre;
using test::frameSignal;

// The two packs are built once and shared by the suite through the statics. Each test opens its
// own recogniser, so closing one or giving it hot words does not reach the next test.
class OfflineRecognizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        root = new EnginePackRoot(test::makeVqPack(dir->path()));
        greedyDir = new QTemporaryDir;
        // Without the repeat guard the joiner goes on choosing the same token for a frame, which
        // the test of the token cap needs.
        greedyRoot = new EnginePackRoot(test::makeVqPack(greedyDir->path(), {"--no-repeat-guard"}));
    }
    static void TearDownTestSuite()
    {
        // A QTemporaryDir removes its directory when deleted, so the roots that point into them go
        // first.
        delete root;
        delete greedyRoot;
        delete dir;
        delete greedyDir;
    }
    // The default argument is evaluated at each call, not at its declaration, so root is already
    // set by SetUpTestSuite.
    static std::unique_ptr<VqOfflineRecognizer> open(const EnginePackRoot& r = *root)
    {
        return VqOfflineRecognizer::open(r.offlineFiles(), 1);
    }
    // Builds the bias graph from the normal pack's vocabulary. The slot is local to the call; the
    // shared graph is what the caller keeps.
    static std::shared_ptr<const HotwordGraph> hotwords(const QStringList& words)
    {
        VqHotwordSlot slot{root->offlineFiles().vocabulary, std::nullopt};
        ValueList list;
        for (const QString& w : words)
            list.push_back(Value(w));
        return buildHotwordContext(Value(list), slot).graph;
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline QTemporaryDir* greedyDir = nullptr;
    static inline EnginePackRoot* root = nullptr;
    static inline EnginePackRoot* greedyRoot = nullptr;
};

TEST_F(OfflineRecognizerTest, ReadsTheEncoderMetadata)
{
    auto r = open();
    EXPECT_DOUBLE_EQ(r->frameSeconds(), 0.08);
    EXPECT_EQ(r->stateLayers(), 3);
    EXPECT_EQ(r->decoderDim(), 18);
    EXPECT_EQ(r->tokens().blankId(), test::kBlank);
}

TEST_F(OfflineRecognizerTest, TranscribesTextAndWordTimes)
{
    auto r = open();
    // silence, hello, hello (held), silence, ▁wor, ld, silence
    const auto t = r->transcribe(frameSignal({0, centre(test::kHello), centre(test::kHello), 0, centre(test::kWor),
                                              centre(test::kLd), 0}));
    // The held hello is emitted once, and ld has no word mark of its own, so it joins ▁wor.
    EXPECT_EQ(t.text, QStringLiteral("hello world"));
    ASSERT_EQ(t.words.size(), 2u);
    // Frames are 0.08 s long and hello is emitted in frame 1, so it ends at 0.16 even though the
    // sound is held through frame 2.
    EXPECT_EQ(t.words[0].toString(), QStringLiteral("hello[0.08-0.16]"));
    // The word runs from the start of ▁wor in frame 4, 4 * 0.08, to the end of ld in frame 5, 6 *
    // 0.08.
    EXPECT_EQ(t.words[1].toString(), QStringLiteral("world[0.32-0.48]"));
}

TEST_F(OfflineRecognizerTest, ByteTokensDecodeToOneSyllable)
{
    auto r = open();
    const auto t = r->transcribe(frameSignal({centre(test::kEC), centre(test::k95), centre(test::k88), 0}));
    // The bytes EC 95 88 are the UTF-8 form of U+C548; none of them is a character alone, so they
    // have to be joined before decoding.
    EXPECT_EQ(t.text, QString(QChar(0xC548)));
}

TEST_F(OfflineRecognizerTest, ShortInputRunsNoModel)
{
    auto r = open();
    r->close();  // a model run would fail on the closed sessions
    const auto t = r->transcribe(std::vector<float>(1599, 0.5f));
    EXPECT_EQ(t, EngineTranscript{});
    // One sample more reaches the closed sessions and throws, which shows that 1600 is the
    // shortest input given to the models.
    EXPECT_THROW(r->transcribe(std::vector<float>(1600, 0.5f)), OrtException);
}

TEST_F(OfflineRecognizerTest, AFrameYieldsAtMostTenTokens)
{
    auto r = open(*greedyRoot);  // the joiner keeps choosing the frame's token
    const auto t = r->transcribe(frameSignal({centre(test::kLd), 0}));
    // Ten times ld: the cap ends the frame, and the silent frame after it adds nothing.
    EXPECT_EQ(t.text, QStringLiteral("ldldldldldldldldldld"));
    // No token carries a word mark, so the ten form one word, which lies within frame 0.
    ASSERT_EQ(t.words.size(), 1u);
    EXPECT_DOUBLE_EQ(t.words[0].end, 0.08);
}

TEST_F(OfflineRecognizerTest, HotWordsChangeWhichTokenIsEmittedNeverWhetherOne)
{
    auto r = open();
    // 0.07 lies nearer ▁hello (0.05) than ▁wor (0.10): without bias ▁hello wins.
    const auto audio = frameSignal({0, 0.07, centre(test::kLd), 0, 0});
    EXPECT_EQ(r->transcribe(audio).text, QStringLiteral("hellold"));
    r->setHotwords(hotwords({"world"}));
    // The bias outweighs the small difference in distance, 0.03 against 0.02, and ld then
    // completes the word.
    EXPECT_EQ(r->transcribe(audio).text, QStringLiteral("world"));
    // Silence stays silence under any bias.
    EXPECT_EQ(r->transcribe(frameSignal({0, 0, 0})).text, QString());
    // A null graph takes the bias away again, and the first result returns.
    r->setHotwords(nullptr);
    EXPECT_EQ(r->transcribe(audio).text, QStringLiteral("hellold"));
}

// The recognisers feed the joiner and the decoder at the widths the models
// declare (4 encoder channels, 3 state layers, a decoder 24 wide), also when
// the encoder's metadata leaves the widths out.
struct WidthPack {
    const char* name;
    QStringList flags;
    // Found by GoogleTest through the argument's type; without it a failing parameter would be
    // printed as raw bytes.
    friend void PrintTo(const WidthPack& p, std::ostream* os) { *os << p.name; }
};

class WidthPackTest : public ::testing::TestWithParam<WidthPack> {};

TEST_P(WidthPackTest, OfflineAndStreamingRecogniseAtTheModelsWidths)
{
    QTemporaryDir dir;
    const EnginePackRoot root(test::makeVqPack(dir.path(), GetParam().flags));
    const auto audio = frameSignal({0, centre(test::kHello), centre(test::kHello), 0, centre(test::kWor), centre(test::kLd), 0, 0});

    auto offline = VqOfflineRecognizer::open(root.offlineFiles(), 1);
    EXPECT_EQ(offline->stateLayers(), 3);
    EXPECT_EQ(offline->decoderDim(), 24);
    EXPECT_EQ(offline->transcribe(audio).text, QStringLiteral("hello world"));

    auto streaming = VqStreamRecognizer::open(root.streamFiles(), 1);
    EXPECT_EQ(streaming->decoderShape.stateLayers, 3);
    EXPECT_EQ(streaming->decoderShape.dim, 24);
    EXPECT_EQ(vqJoinerChannels(*streaming->joiner, streaming->encoder.get()), 4);
    // The stream works on the recogniser it is given, so it is declared after it and destroyed
    // before it. The null is the absent hot-word graph.
    VqStream stream(*streaming, nullptr);
    // The audio goes in by pieces of 1600 samples; min stops the last piece at the end of the
    // data.
    for (size_t at = 0; at < audio.size(); at += 1600)
        stream.accept(std::vector<float>(audio.begin() + long(at), audio.begin() + long(std::min(audio.size(), at + 1600))));
    EXPECT_EQ(stream.finish().text, QStringLiteral("hello world"));
}

// The name becomes part of the test's name, so it must be unique within the list and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Packs, WidthPackTest,
                         ::testing::Values(WidthPack{"WidthsInMetadata", {"--streaming"}},
                                           WidthPack{"WidthsOnlyInShapes", {"--streaming", "--no-width-metadata"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadPack {
    const char* name;
    QStringList flags;
    // A part of the error text, not the whole of it.
    const char* expected;
    friend void PrintTo(const BadPack& p, std::ostream* os) { *os << p.name; }
};

class BadPackTest : public ::testing::TestWithParam<BadPack> {};

TEST_P(BadPackTest, FailsToOpen)
{
    QTemporaryDir dir;
    const EnginePackRoot root(test::makeVqPack(dir.path(), GetParam().flags));
    try {
        // The fault has to surface here, before any audio is given; an exception of another type
        // fails the test.
        VqOfflineRecognizer::open(root.offlineFiles(), 1);
        FAIL() << "opened";
    } catch (const AppException& e) {
        EXPECT_TRUE(e.toString().contains(QLatin1String(GetParam().expected))) << e.toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Packs, BadPackTest,
                         ::testing::Values(BadPack{"ZeroDivisor", {"--bad-divisor"}, "RangeError: encoder frame size k0=0"},
                                           BadPack{"BlankPastJoiner", {"--bad-blank"}, "RangeError: blank id 21 lies past"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
