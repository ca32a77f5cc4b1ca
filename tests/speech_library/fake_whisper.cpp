// A stand-in for libwhisper.so with scripted transcription results, so the
// text assembly of skw_transcribe can be checked beyond what a real model gives.

#include "speech_library/whisper_abi.h"
#include "tests/speech_library/fake_whisper.h"

#include <string>
#include <vector>

namespace {
// Carries data both ways: the scripted result, texts and probabilities that the engine functions
// below hand out, and the parameters the library last passed in. flashAttn is written when a
// context is created, audioCtx, threads and temperatureInc when whisper_full runs.
struct Script {
    int fullResult = 0;
    std::vector<std::string> texts;
    std::vector<float> noSpeech;
    int audioCtx = -1;
    int threads = -1;
    float temperatureInc = -1;
    int flashAttn = -1;
};
// One instance for the whole process, built on first use. Nothing resets the recorded parameters,
// so they carry over from one test case to the next.
Script& script()
{
    static Script s;
    return s;
}
// Only the address matters: it gives callers a non-null context handle. Repeated init and free
// pairs share it.
int g_context;
whisper_vad_context* const kNoVad = nullptr;
}  // namespace

extern "C" {

void fake_whisper_script(int full_result, int n_segments, const char* const* texts, const float* no_speech)
{
    // Texts are copied, so the caller's strings may go away afterwards. With n_segments 0 both
    // ranges are empty and null arrays are fine.
    Script& s = script();
    s.fullResult = full_result;
    s.texts.assign(texts, texts + n_segments);
    s.noSpeech.assign(no_speech, no_speech + n_segments);
}

const char* whisper_version(void) { return "1.8.3"; }
void whisper_log_set(ggml_log_callback, void*) {}
whisper_context_params whisper_context_default_params(void) { return {}; }
whisper_context* whisper_init_from_file_with_params(const char*, whisper_context_params params)
{
    script().flashAttn = params.flash_attn ? 1 : 0;
    return reinterpret_cast<whisper_context*>(&g_context);
}
void whisper_free(whisper_context*) {}
whisper_full_params whisper_full_default_params(whisper_sampling_strategy)
{
    whisper_full_params p{};
    p.temperature_inc = 0.2f;  // whisper.cpp's default
    return p;
}
int fake_whisper_last_audio_ctx(void) { return script().audioCtx; }
int fake_whisper_last_threads(void) { return script().threads; }
float fake_whisper_last_temperature_inc(void) { return script().temperatureInc; }
int fake_whisper_last_flash_attn(void) { return script().flashAttn; }

int whisper_full(whisper_context*, whisper_full_params p, const float*, int)
{
    // Recorded even when the scripted result is a failure, so a test can tell whether the engine
    // was reached and with which values.
    script().audioCtx = p.audio_ctx;
    script().threads = p.n_threads;
    script().temperatureInc = p.temperature_inc;
    return script().fullResult;
}
int whisper_full_n_segments(whisper_context*) { return int(script().texts.size()); }
// The pointer belongs to the script and lasts until the next fake_whisper_script; the index is not
// checked.
const char* whisper_full_get_segment_text(whisper_context*, int i) { return script().texts[size_t(i)].c_str(); }
float whisper_full_get_segment_no_speech_prob(whisper_context*, int i) { return script().noSpeech[size_t(i)]; }
whisper_vad_context_params whisper_vad_default_context_params(void) { return {}; }
whisper_vad_context* whisper_vad_init_from_file_with_params(const char*, whisper_vad_context_params) { return kNoVad; }
int whisper_vad_n_probs(whisper_vad_context*) { return 0; }
float* whisper_vad_probs(whisper_vad_context*) { return nullptr; }
void whisper_vad_free(whisper_vad_context*) {}

}  // extern "C"
