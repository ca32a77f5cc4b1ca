/*
 * Converts the user's stored settings into sampling values, with a fixed repetition penalty.
 */
#include "app/llm/sampling_params.h"

#include "app/database/app_settings.h"

namespace orv {

SamplingParams SamplingParams::fromSettings(const AppSettings& settings) {
    return {double(settings.temperature()), int(settings.topK()), double(settings.topP()), 1.05};
}

}  // namespace orv
