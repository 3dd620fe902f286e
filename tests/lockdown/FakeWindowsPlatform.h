/*
 * Stands in for the platform interface with in-memory state so lockdown tests can run without
 * Windows. Style changes, window placement, foreground requests and affinity attempts each append
 * a text line to calls, which a test compares in order. Setters write into the public style and
 * affinity fields that the matching getters return, and nearestMonitorRect hands back the monitor
 * field. installKeyboardHook keeps the callback and numbers handles from lastHook, and press
 * invokes that callback the way the system hook would.
 */
#pragma once

#include "platform/Platform.h"

#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <QStringList>

// Stands in for the Windows layer: records each call as a line of text and lets
// a test drive the keyboard hook and refuse display affinities.
class FakeWindowsPlatform : public veltra::platform::Platform {
public:
    using WindowHandle = veltra::platform::WindowHandle;

    std::string name() const override { return "fake-windows"; }
    bool hardenLibrarySearchPath(const std::string&) override { return true; }
    std::vector<veltra::platform::ProcessEntry> processSnapshot() override { return {}; }

    // All three features are reported as present, so none of them is treated as missing.
    veltra::platform::Capabilities capabilities() const override
    {
        veltra::platform::Capabilities caps;
        caps.windowControl = true;
        caps.keyboardHook = true;
        caps.displayAffinity = true;
        return caps;
    }

    std::uint64_t windowStyle(WindowHandle) override
    {
        calls << QStringLiteral("windowStyle");
        return style;
    }
    bool setWindowStyle(WindowHandle, std::uint64_t value) override
    {
        // QString::arg with base 16 gives lowercase hex without a prefix, so the default style is
        // logged as "setWindowStyle 16cf0000".
        calls << QStringLiteral("setWindowStyle %1").arg(qulonglong(value), 0, 16);
        style = value;
        return true;
    }
    bool nearestMonitorRect(WindowHandle, veltra::platform::ScreenRect& rect) override
    {
        rect = monitor;
        return true;
    }
    bool placeWindow(WindowHandle, const veltra::platform::ScreenRect& rect, veltra::platform::ZOrder order) override
    {
        // With the default monitor rect and a topmost order this records "placeWindow 0,0
        // 1920x1080 topmost".
        calls << QStringLiteral("placeWindow %1,%2 %3x%4 %5")
                     .arg(rect.x)
                     .arg(rect.y)
                     .arg(rect.width)
                     .arg(rect.height)
                     .arg(order == veltra::platform::ZOrder::Topmost ? QStringLiteral("topmost")
                                                                     : QStringLiteral("notopmost"));
        return true;
    }
    bool bringToForeground(WindowHandle) override
    {
        calls << QStringLiteral("foreground");
        return true;
    }
    bool setDisplayAffinity(WindowHandle, std::uint32_t value, std::uint32_t& systemError) override
    {
        // The attempt is logged before the refusal check, so a refused affinity still shows up in
        // calls.
        calls << QStringLiteral("setDisplayAffinity %1").arg(value, 0, 16);
        if (refusedAffinities.contains(value)) {
            systemError = refusedAffinities.value(value);
            // On refusal the affinity field keeps its previous value, so displayAffinity keeps
            // reporting it.
            return false;
        }
        affinity = value;
        systemError = 0;
        return true;
    }
    bool displayAffinity(WindowHandle, std::uint32_t& value) override
    {
        value = affinity;
        return true;
    }
    veltra::platform::HookHandle installKeyboardHook(veltra::platform::KeyboardHookCallback hookCallback) override
    {
        // Kept after removal on purpose: tests use it to check that a stale
        // hook lets every key through.
        callback = hookCallback;
        // Pre-incrementing from 0 makes the first handle 1, so handle 0 is never returned.
        installed << ++lastHook;
        return lastHook;
    }
    bool removeKeyboardHook(veltra::platform::HookHandle hook) override
    {
        // Any handle is accepted and only recorded, so tests can match the installed and removed
        // lists.
        removed << hook;
        return true;
    }

    // One key transition as the system hook would deliver it; true when swallowed.
    bool press(std::uint32_t virtualKey, bool alt = false, bool win = false, bool shift = false) const
    {
        // With no hook ever installed, every key is reported as not swallowed.
        if (!callback)
            return false;
        veltra::platform::KeyboardHookEvent key;
        key.virtualKey = virtualKey;
        key.alt = alt;
        key.win = win;
        key.shift = shift;
        return callback(key);
    }

    QStringList calls;
    std::uint64_t style = 0x16CF0000; // WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS
    veltra::platform::ScreenRect monitor{0, 0, 1920, 1080};
    std::uint32_t affinity = 0;
    // Maps an affinity value to the system error that setDisplayAffinity reports when asked for
    // it.
    QMap<std::uint32_t, std::uint32_t> refusedAffinities;
    veltra::platform::KeyboardHookCallback callback = nullptr;
    QList<veltra::platform::HookHandle> installed;
    QList<veltra::platform::HookHandle> removed;
    veltra::platform::HookHandle lastHook = 0;
};
