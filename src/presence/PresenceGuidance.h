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
    static constexpr int kSmallFace = 90;

    void reset();
    void observe(const PresenceObservation& seen, int blinkCount);
    PresenceHint hint() const { return m_hint; }

    // What one frame alone suggests.
    static PresenceHint classify(const PresenceObservation& seen);

private:
    std::array<PresenceHint, kWindow> m_recent{};
    int m_filled = 0;
    int m_next = 0;
    PresenceHint m_hint = PresenceHint::None;
};
