#pragma once

namespace orv {

// The one set of voice-activity constants every segmenter uses.
struct VadParams {
    static constexpr int kFrame = 512;               // samples per frame (32 ms)
    static constexpr double kStartThreshold = 0.5;   // a frame at or above starts speech
    static constexpr double kContinueThreshold = 0.35;
    static constexpr int kHangoverFrames = 13;       // 416 ms after the last speech frame
    static constexpr int kPaddingFrames = 6;         // 192 ms kept on each side
    static constexpr int kMinSpeechFrames = 8;       // 256 ms from first to last speech frame
    static constexpr int kMaxFrames = 468;           // split after 14.976 s
};

}  // namespace orv
