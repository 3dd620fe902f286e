/*
 * Picks the Platform the process uses and gives the base class its fallbacks. current() returns
 * the test override when one is set; otherwise it returns a native implementation that
 * createNativePlatform builds on the first such call and keeps for the rest of the process. The
 * defaults report false, zero or empty, so an implementation overrides only what its system
 * supports.
 */
#include "platform/Platform.h"

#include <chrono>

namespace veltra::platform {

namespace {
// Not owned: a test must keep its object alive for as long as it is installed.
Platform* g_override = nullptr;
}

Platform& current()
{
    if (g_override)
        return *g_override;
    // Built once, on the first call that finds no override, and kept even while an override is set
    // later.
    static const std::unique_ptr<Platform> native = createNativePlatform();
    return *native;
}

void setCurrentForTesting(Platform* platform)
{
    g_override = platform;
}

std::vector<std::string> Platform::loadedModules()
{
    return {};
}

bool Platform::foregroundProcess(ProcessEntry&)
{
    return false;
}

std::int64_t Platform::uptimeMs()
{
    // Stops while the machine sleeps on some systems: the best a system
    // without a suspend-aware clock offers.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Capabilities Platform::capabilities() const
{
    return Capabilities();
}

std::uint64_t Platform::windowStyle(WindowHandle)
{
    return 0;
}

bool Platform::setWindowStyle(WindowHandle, std::uint64_t)
{
    return false;
}

bool Platform::nearestMonitorRect(WindowHandle, ScreenRect&)
{
    return false;
}

bool Platform::placeWindow(WindowHandle, const ScreenRect&, ZOrder)
{
    return false;
}

bool Platform::bringToForeground(WindowHandle)
{
    return false;
}

bool Platform::setDisplayAffinity(WindowHandle, std::uint32_t, std::uint32_t& systemError)
{
    // 0 tells the caller that no system error lies behind this failure.
    systemError = 0;
    return false;
}

bool Platform::displayAffinity(WindowHandle, std::uint32_t&)
{
    return false;
}

HookHandle Platform::installKeyboardHook(KeyboardHookCallback)
{
    return 0;
}

bool Platform::removeKeyboardHook(HookHandle)
{
    return false;
}

KeyboardGrabResult Platform::grabKeyboard(WindowHandle)
{
    return KeyboardGrabResult::Unavailable;
}

void Platform::releaseKeyboard() {}

CheckResult Platform::virtualMachineCheck()
{
    // The "checked=no" line lets a record tell a check that never ran from one that found nothing.
    return CheckResult{Verdict::Clean, {"checked=no"}};
}

CheckResult Platform::remoteSessionCheck()
{
    return CheckResult{Verdict::Clean, {"checked=no"}};
}

} // namespace veltra::platform
