/*
 * Runs the speech library on real model files and a recorded speech sample. Voice detection works
 * on windows of 512 samples and is compared with whisper.cpp's own detection, then with itself
 * when the audio is split, reset or cut inside a window. The helpers open a fresh detector per
 * call, so state carries over only where a test reuses one. Other cases check the declared
 * whisper.cpp structures, half-precision rounding, null handles and models that cannot be used.
 */
#include "speech_library/sk_whisper.h"
#include "speech_library/silero_model.h"
#include "speech_library/whisper_abi.h"
#include "tests/speech_library/jfk_samples.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Also called while kVadModel is initialised, so testdataDir must work before any test runs.
std::string data(const char* name)
{
    return (orv::test::testdataDir() + "/whisper/" + QString::fromUtf8(name)).toStdString();
}
const std::string kVadModel = data("for-tests-silero-v6.2.0-ggml.bin");

struct VadDeleter {
    void operator()(skw_vad_ctx* c) const { skw_vad_free(c); }
};
using VadPtr = std::unique_ptr<skw_vad_ctx, VadDeleter>;

// Each call gives a detector with no history. A failed load is reported here but still returns a
// null pointer, since a function with a result cannot use ASSERT.
VadPtr openVad()
{
    skw_set_quiet(1);
    VadPtr v(skw_vad_init(kVadModel.c_str(), 1));
    EXPECT_TRUE(v);
    return v;
}

std::vector<float> probs(skw_vad_ctx* v, const float* s, int n)
{
    // Up to 511 samples may be held back from an earlier call, so n samples can complete or start
    // n / 512 + 2 windows at most. With 488 held back, 1048 new samples make 3 windows and the
    // buffer has 4 places.
    std::vector<float> out(size_t(n / 512 + 2), -7.0f);
    const int got = skw_vad_probs(v, s, n, out.data(), int(out.size()));
    EXPECT_GE(got, 0);
    // A refused call returns a negative count, which becomes an empty vector here.
    out.resize(size_t(std::max(got, 0)));
    return out;
}

// The recording is read once and shared by the tests through a const reference.
const std::vector<float>& jfk()
{
    static const std::vector<float> s = orv::test::readPcm16Wav(data("jfk.wav"));
    return s;
}

// whisper.cpp's own one-shot detection on the same model.
std::vector<float> referenceProbs(const std::vector<float>& samples)
{
    skw_set_quiet(1);  // also loads the engine's CPU back-ends, which whisper.cpp needs first
    whisper_vad_context_params p = whisper_vad_default_context_params();
    p.n_threads = 1;
    p.use_gpu = false;
    whisper_vad_context* v = whisper_vad_init_from_file_with_params(kVadModel.c_str(), p);
    EXPECT_NE(v, nullptr);
    if (!v)
        return {};
    EXPECT_TRUE(whisper_vad_detect_speech(v, samples.data(), int(samples.size())));
    const int n = whisper_vad_n_probs(v);
    // The probabilities belong to the context, so they are copied before it is freed.
    std::vector<float> out(whisper_vad_probs(v), whisper_vad_probs(v) + n);
    whisper_vad_free(v);
    return out;
}

TEST(WhisperAbi, VersionAndDefaultsReadTheSameByValueAndByReference)
{
    EXPECT_STREQ(skw_version(), SKW_EXPECTED_WHISPER_VERSION);

    // Both structures are read through the same declared layout, so comparing them alone could
    // miss a shifted field. The literal values checked in between catch that, and the vad_params
    // checks reach into the nested structure.
    whisper_full_params* ref = whisper_full_default_params_by_ref(WHISPER_SAMPLING_GREEDY);
    const whisper_full_params val = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(val.n_max_text_ctx, ref->n_max_text_ctx);
    EXPECT_EQ(val.n_max_text_ctx, 16384);
    EXPECT_STREQ(val.language, "en");
    // Compares the pointers, not the characters: both must refer to the same string inside the
    // library.
    EXPECT_EQ(val.language, ref->language);
    EXPECT_TRUE(val.suppress_blank);
    EXPECT_FLOAT_EQ(val.no_speech_thold, 0.6f);
    // The fields live recognition sets: greedy at temperature 0, the fallback's step.
    EXPECT_EQ(val.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_FLOAT_EQ(val.temperature, 0.0f);
    EXPECT_FLOAT_EQ(val.temperature_inc, 0.2f);
    EXPECT_FLOAT_EQ(val.temperature_inc, ref->temperature_inc);
    EXPECT_FLOAT_EQ(val.entropy_thold, ref->entropy_thold);
    EXPECT_EQ(val.audio_ctx, ref->audio_ctx);
    EXPECT_EQ(val.greedy.best_of, ref->greedy.best_of);
    EXPECT_FLOAT_EQ(val.grammar_penalty, 100.0f);
    EXPECT_FLOAT_EQ(val.vad_params.threshold, 0.5f);
    EXPECT_EQ(val.vad_params.min_speech_duration_ms, 250);
    EXPECT_EQ(val.vad_params.speech_pad_ms, ref->vad_params.speech_pad_ms);
    EXPECT_FLOAT_EQ(val.vad_params.samples_overlap, 0.1f);
    whisper_free_params(ref);

    whisper_context_params* cref = whisper_context_default_params_by_ref();
    const whisper_context_params cval = whisper_context_default_params();
    EXPECT_EQ(cval.use_gpu, cref->use_gpu);
    EXPECT_EQ(cval.flash_attn, cref->flash_attn);
    EXPECT_TRUE(cval.flash_attn);
    EXPECT_EQ(cval.dtw_n_top, cref->dtw_n_top);
    EXPECT_EQ(cval.dtw_mem_size, cref->dtw_mem_size);
    EXPECT_EQ(cval.dtw_mem_size, size_t(128) * 1024 * 1024);
    whisper_free_context_params(cref);

    const whisper_vad_context_params v = whisper_vad_default_context_params();
    EXPECT_GT(v.n_threads, 0);
}

TEST(SileroModel, RoundsToHalfPrecisionTiesToEven)
{
    struct Case { float in, out; };
    // Above 1 the half-precision step is 1/1024, so 1 + 1/2048 lies exactly between two values.
    // Between 1/16 and 1/8 the step is 1/16384: 0.1 is 1638.4 steps and becomes 1638. The
    // subnormal step is 1/16777216, so 1e-7 is about 1.68 steps and becomes 2. The largest finite
    // half is 65504, hence infinity for 70000.
    const Case cases[] = {
        {1.0f, 1.0f},
        {1.0f + 1.0f / 2048, 1.0f},                   // tie, even stays
        {1.0f + 3.0f / 2048, 1.0f + 2.0f / 1024},     // tie, odd rounds up
        {1.0f + 1.5f / 2048, 1.0f + 1.0f / 1024},
        {-0.1f, -0.0999755859375f},
        {1e-7f, 1.0f / 16777216 * 2},                 // half subnormal
        {70000.0f, INFINITY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skw::roundToHalf(c.in), c.out) << c.in;
}

TEST(SkWhisperVad, MatchesWhisperCppOneShotDetectionOnJfk)
{
    const auto& s = jfk();
    ASSERT_EQ(s.size(), 176000u);
    const std::vector<float> ref = referenceProbs(s);
    // 176000 / 512 is 343.75, so the last window holds 384 samples and still counts.
    ASSERT_EQ(ref.size(), 344u);

    VadPtr v = openVad();
    const std::vector<float> ours = probs(v.get(), s.data(), int(s.size()));
    ASSERT_EQ(ours.size(), ref.size());
    double worst = 0;
    int above = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        worst = std::max(worst, double(std::fabs(ours[i] - ref[i])));
        // Closeness alone is not enough: near 0.5 a tiny difference could flip the speech
        // decision.
        EXPECT_EQ(ours[i] > 0.5f, ref[i] > 0.5f) << "window " << i;
        above += ours[i] > 0.5f;
    }
    EXPECT_LT(worst, 5e-4) << "largest difference";
    // Guards against both sides agreeing on a recording without speech.
    EXPECT_GT(above, 200);
    // Fixed values also catch a change that moves both implementations together.
    EXPECT_NEAR(ours[0], 0.001695, 5e-4);
    EXPECT_NEAR(ours[1], 0.083180, 5e-4);
    EXPECT_NEAR(ours[2], 0.307920, 5e-4);
}

TEST(SkWhisperVad, ConsecutiveWholeWindowPiecesEqualOneCall)
{
    const auto& s = jfk();
    VadPtr whole = openVad();
    const std::vector<float> all = probs(whole.get(), s.data(), int(s.size()));

    VadPtr pieces = openVad();
    std::vector<float> joined;
    // Piece sizes in whole windows, including a single window and a large piece.
    const int sizes[] = {1, 7, 64, 3, 100};
    size_t pos = 0;
    for (int i = 0; pos < s.size(); ++i) {
        // The sizes add up to 175 windows per round. The second round's last piece is cut from 100
        // windows to the 93.75 that remain, so only the final call ends inside a window.
        const size_t n = std::min(s.size() - pos, size_t(sizes[i % 5]) * 512);
        const auto part = probs(pieces.get(), s.data() + pos, int(n));
        joined.insert(joined.end(), part.begin(), part.end());
        pos += n;
    }
    // Equality is exact from here on, without tolerance: splitting the audio must not change a
    // single bit of arithmetic.
    ASSERT_EQ(joined.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(joined[i], all[i]) << "window " << i;
}

TEST(SkWhisperVad, ResetGivesAFreshStart)
{
    const auto& s = jfk();
    // A whole number of windows, so no samples are held back at the split and only the model's
    // state can differ.
    const int half = 172 * 512;
    VadPtr fresh = openVad();
    const auto secondFresh = probs(fresh.get(), s.data() + half, int(s.size()) - half);

    VadPtr v = openVad();
    const auto first = probs(v.get(), s.data(), half);
    const auto secondCarried = probs(v.get(), s.data() + half, int(s.size()) - half);
    EXPECT_NE(secondCarried, secondFresh);  // the state carried over
    // After the reset the same detector must match one that never heard the first half.
    skw_vad_reset(v.get());
    const auto again = probs(v.get(), s.data() + half, int(s.size()) - half);
    EXPECT_EQ(again, secondFresh);
    EXPECT_EQ(first.size(), 172u);
}

TEST(SkWhisperVad, WindowCountsAndPartialWindows)
{
    const auto& s = jfk();
    const int from = 170 * 512;  // inside speech
    struct Case { int samples; int windows; };
    // Counts round up: 1000 samples are 1.95 windows and give 2, a single sample gives 1, and no
    // samples give 0.
    for (const Case c : {Case{1024, 2}, Case{1000, 2}, Case{512, 1}, Case{1, 1}, Case{0, 0}}) {
        VadPtr v = openVad();
        EXPECT_EQ(probs(v.get(), s.data() + from, c.samples).size(), size_t(c.windows)) << c.samples;
    }

    // A short last window is zero-padded for its probability but its samples
    // are held back: completing it later gives the one-call result.
    VadPtr once = openVad();
    const auto ref = probs(once.get(), s.data() + from, 2048);
    VadPtr split = openVad();
    // 1000 samples are one full window plus 488 held back. The next 1048 complete that window and
    // add two more, so b has 3 entries. a[1] came from padded audio and is not compared.
    const auto a = probs(split.get(), s.data() + from, 1000);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], ref[0]);
    const auto b = probs(split.get(), s.data() + from + 1000, 1048);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], ref[1]);
    EXPECT_EQ(b[1], ref[2]);
    EXPECT_EQ(b[2], ref[3]);
}

TEST(SkWhisperVad, TooSmallOutputIsRefusedWithoutTouchingOutputOrState)
{
    const auto& s = jfk();
    const int from = 150 * 512;
    VadPtr ref = openVad();
    const auto expected = probs(ref.get(), s.data() + from, 10 * 512);

    VadPtr v = openVad();
    std::vector<float> out(9, -3.0f);
    // Ten windows need ten places. The refusal must come before any window is processed, or the
    // next call would not match a fresh detector.
    EXPECT_EQ(skw_vad_probs(v.get(), s.data() + from, 10 * 512, out.data(), 9), -1);
    EXPECT_EQ(out, std::vector<float>(9, -3.0f));
    EXPECT_EQ(probs(v.get(), s.data() + from, 10 * 512), expected);  // still a fresh state

    // One short with a partial window held back counts that window too.
    VadPtr p = openVad();
    // With 100 samples held back, the next 1000 make 1100, which is 3 windows. Counting only the
    // new samples would give 2 and wrongly fit the buffer.
    probs(p.get(), s.data() + from, 100);
    std::vector<float> two(2, -3.0f);
    EXPECT_EQ(skw_vad_probs(p.get(), s.data() + from + 100, 1000, two.data(), 2), -1);
    EXPECT_EQ(two, std::vector<float>(2, -3.0f));
}

TEST(SkWhisperVad, DigitalSilenceStaysLow)
{
    VadPtr v = openVad();
    const std::vector<float> zeros(16000, 0.0f);
    for (float p : probs(v.get(), zeros.data(), int(zeros.size())))
        EXPECT_LT(p, 0.05f);
}

TEST(SkWhisper, UnreadableModelsGiveNull)
{
    skw_set_quiet(1);
    EXPECT_EQ(skw_vad_init("/nonexistent/vad.bin", 1), nullptr);
    // This file exists and can be opened, but it is a WAV and not a model.
    EXPECT_EQ(skw_vad_init(data("jfk.wav").c_str(), 1), nullptr);
    EXPECT_EQ(skw_init("/nonexistent/model.bin", 0, 0), nullptr);
}

TEST(SkWhisper, NullHandlesAreIgnored)
{
    skw_free(nullptr);
    skw_vad_free(nullptr);
    skw_free_str(nullptr);
    float out[4];
    EXPECT_EQ(skw_vad_probs(nullptr, out, 0, out, 4), -1);
}

TEST(SkWhisper, VocabularyOnlyModelTranscribesToEmptyText)
{
    skw_set_quiet(1);
    skw_ctx* ctx = skw_init(data("for-tests-ggml-tiny.bin").c_str(), 1, 0);
    ASSERT_NE(ctx, nullptr);
    const std::vector<float> silence(16000, 0.0f);
    // The outputs start at -1, so the checks below prove that both were written although no text
    // came out.
    double elapsed = -1;
    float noSpeech = -1;
    char* text = skw_transcribe(ctx, silence.data(), int(silence.size()), "en", 4, &elapsed, &noSpeech);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(noSpeech, 0.0f);
    EXPECT_GE(elapsed, 0.0);
    skw_free_str(text);
    skw_free(ctx);
}

}  // namespace
