#pragma once

#include <functional>

namespace orv {

// Whether the on-device language model is ready; the helper starts only then.
class LanguageModelReadiness {
public:
    virtual ~LanguageModelReadiness() = default;
    virtual bool isReady() const = 0;
    // Calls `listener` whenever the language model's state changes.
    virtual void onChanged(std::function<void()> listener) = 0;
};

} // namespace orv
