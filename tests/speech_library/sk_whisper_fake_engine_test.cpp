// skw_transcribe's text assembly against the scripted fake engine.
#include "speech_library/sk_whisper.h"
#include "tests/speech_library/fake_whisper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Transcript {
    bool ok;
    std::string text;
    float noSpeech;
    double elapsed;
};

Transcript run(int fullResult, std::vector<std::string> texts, std::vector<float> noSpeech)
{
    std::vector<const char*> ptrs;
    for (const auto& t : texts)
        ptrs.push_back(t.c_str());
    fake_whisper_script(fullResult, int(texts.size()), ptrs.data(), noSpeech.data());
    skw_ctx* ctx = skw_init("fake.bin", 1, 1);
    EXPECT_NE(ctx, nullptr);
    const float samples[4] = {};
    double elapsed = -1;
    float ns = -1;
    char* out = skw_transcribe(ctx, samples, 4, "ko", 4, &elapsed, &ns);
    Transcript r{out != nullptr, out ? out : "", ns, elapsed};
    skw_free_str(out);
    skw_free(ctx);
    return r;
}

TEST(SkWhisperFakeEngine, LongTextComesBackWholeAcrossSeveralGrowths)
{
    const std::string a(200, 'a'), b = " " + std::string(300, 'b'), c = " \xEA\xB0\x80" + std::string(700, 'c');
    const Transcript r = run(0, {a, b, c}, {0.1f, 0.7f, 0.3f});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, a + b + c);
    EXPECT_FLOAT_EQ(r.noSpeech, 0.7f);
    EXPECT_GE(r.elapsed, 0.0);
}

TEST(SkWhisperFakeEngine, SegmentsJoinWithoutSeparatorAndFitExactly)
{
    // 255 bytes plus the terminator fill the first buffer exactly.
    const Transcript r = run(0, {std::string(100, 'x'), std::string(155, 'y')}, {0.2f, 0.05f});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, std::string(100, 'x') + std::string(155, 'y'));
    EXPECT_FLOAT_EQ(r.noSpeech, 0.2f);
}

TEST(SkWhisperFakeEngine, NoSegmentGivesEmptyTextAndZero)
{
    const Transcript r = run(0, {}, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.noSpeech, 0.0f);
}

TEST(SkWhisperFakeEngine, EngineFailureGivesNullButStillReportsTime)
{
    const Transcript r = run(3, {"ignored"}, {0.9f});
    EXPECT_FALSE(r.ok);
    EXPECT_GE(r.elapsed, 0.0);
    EXPECT_EQ(r.noSpeech, 0.0f);
}

}  // namespace
