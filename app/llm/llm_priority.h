#pragma once

namespace orv {

// Ordered: background < normal.
enum class LlmPriority { background = 0, normal = 1 };

}  // namespace orv
