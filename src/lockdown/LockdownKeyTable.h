#pragma once

#include "lockdown/LockdownKeyRules.h"
#include "platform/Platform.h"

#include <QString>
#include <Qt>

#include <optional>

// Which key transitions the lockdown swallows, and how each is reported. One
// table for every system: the Windows hook feeds it virtual keys directly, the
// Qt key filter used elsewhere translates its key events first. The decisions
// themselves are LockdownKeyRules'; this adds the Qt side.
class LockdownKeyTable {
public:
    using Action = LockdownKeyRules::Action;

    struct Verdict {
        Action action = Action::Pass;
        QString method; // "Alt+Tab", "PrintScreen", ... ; empty when the key passes
    };

    // LockdownKeyRules::classify, with the method as text.
    static Verdict classify(const veltra::platform::KeyboardHookEvent& key);

    // The virtual key and modifier state a Qt key event stands for, or nothing
    // when the key is none the table knows.
    static std::optional<veltra::platform::KeyboardHookEvent> fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers);
};
