#pragma once

extern "C" {
// Sets what the fake engine's next whisper_full reports.
__attribute__((visibility("default"))) void fake_whisper_script(int full_result, int n_segments,
                                                                const char* const* texts, const float* no_speech);
// The encoder context and thread count of the last whisper_full; -1 before any call.
__attribute__((visibility("default"))) int fake_whisper_last_audio_ctx(void);
__attribute__((visibility("default"))) int fake_whisper_last_threads(void);
// The temperature step of the last whisper_full and the flash-attention switch of the last context.
__attribute__((visibility("default"))) float fake_whisper_last_temperature_inc(void);
__attribute__((visibility("default"))) int fake_whisper_last_flash_attn(void);
}
