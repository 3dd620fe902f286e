/*
 * Adapts the plain lockdown rules to Qt. classify turns the rule's method into a QString.
 * fromQtKey maps a Qt key code and its modifier flags onto the same hook-event shape, so the Qt
 * key filter and the native hook reach one decision from one table.
 */
#include "lockdown/LockdownKeyTable.h"

namespace vk = veltra::platform::vk;
using veltra::platform::KeyboardHookEvent;

LockdownKeyTable::Verdict LockdownKeyTable::classify(const KeyboardHookEvent& key)
{
    const LockdownKeyRules::Rule rule = LockdownKeyRules::classify(key);
    return Verdict{rule.action, QString::fromLatin1(rule.method)};
}

std::optional<KeyboardHookEvent> LockdownKeyTable::fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    // Only the virtual key and the alt, win and shift flags are set below.
    KeyboardHookEvent key;
    switch (qtKey) {
    case Qt::Key_Print:
    case Qt::Key_SysReq: // what X11 keymaps make of Alt+PrintScreen
        key.virtualKey = vk::Snapshot;
        break;
    case Qt::Key_S:
        key.virtualKey = vk::S;
        break;
    case Qt::Key_Super_L:
    // Qt::Key_Meta and Qt::Key_Super_L both become the left Windows key, so either one is reported
    // as "Super".
    case Qt::Key_Meta:
        key.virtualKey = vk::LeftWin;
        break;
    case Qt::Key_Super_R:
        key.virtualKey = vk::RightWin;
        break;
    case Qt::Key_Escape:
        key.virtualKey = vk::Escape;
        break;
    case Qt::Key_F4:
        key.virtualKey = vk::F4;
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Tab with Shift held
        key.virtualKey = vk::Tab;
        break;
    default:
        return std::nullopt;
    }
    // Modifiers are read only after a known key has matched. For example, Qt::Key_Tab with
    // AltModifier gives vk::Tab with alt set, which classify reports as "Alt+Tab".
    key.alt = modifiers.testFlag(Qt::AltModifier);
    key.win = modifiers.testFlag(Qt::MetaModifier); // the Super/Windows key on X11 and Windows
    key.shift = modifiers.testFlag(Qt::ShiftModifier);
    return key;
}
