#pragma once

extern "C" {
// Sets what the fake engine's next whisper_full reports.
__attribute__((visibility("default"))) void fake_whisper_script(int full_result, int n_segments,
                                                                const char* const* texts, const float* no_speech);
}
