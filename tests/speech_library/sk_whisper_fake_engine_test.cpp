// skw_transcribe's text assembly against the scripted fake engine.
#include "speech_library/sk_whisper.h"
#include "tests/speech_library/fake_whisper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps ok apart from text, because a null result and an empty transcript both leave text empty.
struct Transcript {
    bool ok;
    std::string text;
    float noSpeech;
    double elapsed;
};

// Runs one whole cycle of script, init, transcribe and free, so each call gets a context of its
// own.
Transcript run(int fullResult, std::vector<std::string> texts, std::vector<float> noSpeech)
{
    // These pointers borrow from texts, which must stay unchanged until fake_whisper_script has
    // copied the strings.
    std::vector<const char*> ptrs;
    for (const auto& t : texts)
        ptrs.push_back(t.c_str());
    fake_whisper_script(fullResult, int(texts.size()), ptrs.data(), noSpeech.data());
    skw_ctx* ctx = skw_init("fake.bin", 1, 1);
    EXPECT_NE(ctx, nullptr);
    const float samples[4] = {};
    // Both outputs start at -1, a value no test accepts, so an output that was never written shows
    // up.
    double elapsed = -1;
    float ns = -1;
    char* out = skw_transcribe(ctx, samples, 4, "ko", 4, &elapsed, &ns);
    // The text is copied here because the next line releases the library's string.
    Transcript r{out != nullptr, out ? out : "", ns, elapsed};
    skw_free_str(out);
    skw_free(ctx);
    return r;
}

TEST(SkWhisperFakeEngine, LongTextComesBackWholeAcrossSeveralGrowths)
{
    // The pieces hold 200, 301 and 704 bytes, 1205 in all. The third starts with a space and a
    // three-byte UTF-8 character, which must survive the joining intact.
    const std::string a(200, 'a'), b = " " + std::string(300, 'b'), c = " \xEA\xB0\x80" + std::string(700, 'c');
    const Transcript r = run(0, {a, b, c}, {0.1f, 0.7f, 0.3f});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, a + b + c);
    // The largest probability wins. It sits in the middle segment, so neither taking the first nor
    // the last would pass.
    EXPECT_FLOAT_EQ(r.noSpeech, 0.7f);
    EXPECT_GE(r.elapsed, 0.0);
}

TEST(SkWhisperFakeEngine, SegmentsJoinWithoutSeparatorAndFitExactly)
{
    // 255 bytes plus the terminator fill the first buffer exactly.
    const Transcript r = run(0, {std::string(100, 'x'), std::string(155, 'y')}, {0.2f, 0.05f});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, std::string(100, 'x') + std::string(155, 'y'));
    // Here the largest comes first, so a value overwritten by each later segment would give 0.05
    // and fail.
    EXPECT_FLOAT_EQ(r.noSpeech, 0.2f);
}

TEST(SkWhisperFakeEngine, NoSegmentGivesEmptyTextAndZero)
{
    // Success without segments must give an allocated empty string, not null, and a probability of
    // 0 instead of the initial -1.
    const Transcript r = run(0, {}, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.noSpeech, 0.0f);
}

TEST(SkWhisperFakeEngine, EngineFailureGivesNullButStillReportsTime)
{
    // A non-zero engine result discards the scripted segment: neither its text nor its 0.9 may
    // come through.
    const Transcript r = run(3, {"ignored"}, {0.9f});
    EXPECT_FALSE(r.ok);
    EXPECT_GE(r.elapsed, 0.0);
    EXPECT_EQ(r.noSpeech, 0.0f);
}

// The encoder context reaches whisper.cpp as given; the plain call keeps the full window.
TEST(SkWhisperFakeEngine, EncoderContextReachesTheEngine)
{
    const char* text = "x";
    const float ns = 0.0f;
    const float samples[4] = {};
    skw_ctx* ctx = skw_init("fake.bin", 1, 1);
    ASSERT_NE(ctx, nullptr);
    struct Case {
        int audioCtx;
        int threads;
    };
    // Neighbouring cases differ in both values, so a number left from the previous round cannot
    // pass.
    for (const Case c : {Case{192, 8}, Case{1500, 4}, Case{0, 6}}) {
        fake_whisper_script(0, 1, &text, &ns);
        char* out = skw_transcribe_ctx(ctx, samples, 4, "ko", c.threads, c.audioCtx, 1, nullptr, nullptr);
        ASSERT_NE(out, nullptr);
        skw_free_str(out);
        EXPECT_EQ(fake_whisper_last_audio_ctx(), c.audioCtx);
        EXPECT_EQ(fake_whisper_last_threads(), c.threads);
    }
    fake_whisper_script(0, 1, &text, &ns);
    // The loop ended with context 0. Recording 256 first makes the 0 after the plain call a real
    // change.
    skw_free_str(skw_transcribe_ctx(ctx, samples, 4, "ko", 4, 256, 1, nullptr, nullptr));
    char* plain = skw_transcribe(ctx, samples, 4, "ko", 4, nullptr, nullptr);
    skw_free_str(plain);
    EXPECT_EQ(fake_whisper_last_audio_ctx(), 0);
    // A negative context is refused before the engine runs.
    fake_whisper_script(0, 1, &text, &ns);
    // Leaves 3 as the recorded thread count. The refused call asks for 5, so still reading 3
    // afterwards shows that whisper_full was not reached.
    skw_free_str(skw_transcribe_ctx(ctx, samples, 4, "ko", 3, 128, 1, nullptr, nullptr));
    EXPECT_EQ(skw_transcribe_ctx(ctx, samples, 4, "ko", 5, -1, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(fake_whisper_last_threads(), 3);
    skw_free(ctx);
}

// Live recognition turns whisper's temperature fallback off; the plain call
// and the file pass keep whisper.cpp's step. The flash-attention switch
// reaches the context as given.
TEST(SkWhisperFakeEngine, TemperatureFallbackAndFlashAttentionReachTheEngine)
{
    const char* text = "x";
    const float ns = 0.0f;
    const float samples[4] = {};
    for (int flash : {0, 1}) {
        skw_ctx* ctx = skw_init("fake.bin", 0, flash);
        ASSERT_NE(ctx, nullptr);
        // The switch is recorded at context creation, so it can be read before any transcription.
        EXPECT_EQ(fake_whisper_last_flash_attn(), flash);
        struct Case {
            int fallback;
            float step;
        };
        // Fallback 0 must set the step to 0, while 1 must leave the 0.2 that the fake's defaults
        // supply.
        for (const Case c : {Case{0, 0.0f}, Case{1, 0.2f}}) {
            fake_whisper_script(0, 1, &text, &ns);
            skw_free_str(skw_transcribe_ctx(ctx, samples, 4, "ko", 4, 0, c.fallback, nullptr, nullptr));
            EXPECT_FLOAT_EQ(fake_whisper_last_temperature_inc(), c.step) << c.fallback;
        }
        fake_whisper_script(0, 1, &text, &ns);
        skw_free_str(skw_transcribe(ctx, samples, 4, "ko", 4, nullptr, nullptr));
        EXPECT_FLOAT_EQ(fake_whisper_last_temperature_inc(), 0.2f);
        skw_free(ctx);
    }
}

}  // namespace
