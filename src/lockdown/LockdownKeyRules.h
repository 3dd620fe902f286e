#pragma once

#include "platform/Platform.h"

// The lockdown's key decisions in plain C++, so that the Windows hook test that
// runs under Wine (built without Qt) checks the very table the client uses.
class LockdownKeyRules {
public:
    enum class Action { Pass, ExitAttempt, ScreenshotAttempt };

    struct Rule {
        Action action = Action::Pass;
        const char* method = ""; // "Alt+Tab", "PrintScreen", ... ; empty when the key passes
    };

    // The screen readers' own modifier keys (Insert, Caps Lock): always passed,
    // as is everything they are combined with that the rules below do not block.
    static constexpr std::uint32_t kInsert = 0x2D;
    static constexpr std::uint32_t kCapsLock = 0x14;

    // First match wins, in this order: a screen reader's modifier key (passes),
    // Alt+PrintScreen, PrintScreen, Win+Shift+S, either Windows key, Escape,
    // Alt+F4, Alt+Tab.
    static Rule classify(const veltra::platform::KeyboardHookEvent& key);
};
