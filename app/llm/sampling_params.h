#pragma once

namespace orv {

class AppSettings;

struct SamplingParams {
    double temperature = 0.4;
    int topK = 40;
    double topP = 0.9;
    double repetitionPenalty = 1.05;

    // The default of a conversation opened without settings.
    static SamplingParams defaults() { return {}; }
    // temperature, topK and topP from the user's settings; penalty 1.05.
    static SamplingParams fromSettings(const AppSettings& settings);

    bool operator==(const SamplingParams&) const = default;
};

}  // namespace orv
