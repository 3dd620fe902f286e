/*
 * Maps one keyboard-hook event to a pass, an exit attempt or a screenshot attempt, with a label
 * naming the shortcut. The virtual key is matched first and its modifiers second. Keys not listed,
 * and listed keys pressed without their required modifier, fall through to the default pass rule.
 */
#include "lockdown/LockdownKeyRules.h"

namespace vk = veltra::platform::vk;

LockdownKeyRules::Rule LockdownKeyRules::classify(const veltra::platform::KeyboardHookEvent& key)
{
    const auto exit = [](const char* method) { return Rule{Action::ExitAttempt, method}; };
    const auto screenshot = [](const char* method) { return Rule{Action::ScreenshotAttempt, method}; };

    switch (key.virtualKey) {
    case kInsert:
    case kCapsLock:
        // A blind candidate's screen reader listens for these, with any modifier held.
        return Rule();
    case vk::Snapshot:
        return screenshot(key.alt ? "Alt+PrintScreen" : "PrintScreen");
    case vk::S:
        // Plain S, or Win+S without Shift, breaks out and passes like any other key.
        if (key.win && key.shift)
            return screenshot("Win+Shift+S");
        break;
    case vk::LeftWin:
    case vk::RightWin:
        return exit("Super");
    case vk::Escape:
        return exit("Escape");
    case vk::F4:
        if (key.alt)
            return exit("Alt+F4");
        break;
    case vk::Tab:
        if (key.alt)
            return exit("Alt+Tab");
        break;
    default:
        break;
    }
    return Rule();
}
