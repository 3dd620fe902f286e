#pragma once

#include "presence/PresenceFrame.h"

#include <array>

struct PresenceObservation;

// Turns what the last frames showed into one piece of advice for the
// candidate. A condition must hold on most of the last two seconds before it
// is named, so a blink, a turn of the head or one bad frame never flashes a
// message; once a blink was counted there is nothing left to advise.
class PresenceGuidance {
public:
    // Frames the advice looks back on (two seconds at 20 frames per second)
    // and how many of them must agree.
    static constexpr int kWindow = 40;
    static constexpr int kAgreeing = 30;

    // Grey levels (0..255, before equalisation) and sizes in camera pixels.
    static constexpr double kDarkFrame = 50.0;
    static constexpr double kDarkFace = 70.0;
    static constexpr double kBacklightGap = 60.0;
    // The smallest faces found (80 px asked, 89 px reported by the 1.3 scale
    // steps) are at the edge of detection: they come and go.
    static constexpr int kSmallFace = 100;

    void reset();
    void observe(const PresenceObservation& seen, int blinkCount);
    PresenceHint hint() const { return m_hint; }

    // What one frame alone suggests; a frame without a face right after a
    // small one is a candidate gone out of reach rather than out of the picture.
    static PresenceHint classify(const PresenceObservation& seen, bool lastFaceSmall = false);

private:
    std::array<PresenceHint, kWindow> m_recent{};
    int m_filled = 0;
    int m_next = 0;
    PresenceHint m_hint = PresenceHint::None;
    bool m_lastFaceSmall = false;
};
