#pragma once

#include "platform/Platform.h"

namespace veltra::platform {

class WinPlatform : public Platform {
public:
    std::string name() const override { return "windows"; }
    Capabilities capabilities() const override;
    bool hardenLibrarySearchPath(const std::string& appDirUtf8) override;
    std::vector<ProcessEntry> processSnapshot() override;
    std::vector<std::string> loadedModules() override;
    bool foregroundProcess(ProcessEntry& process) override;
    std::int64_t uptimeMs() override;

    std::uint64_t windowStyle(WindowHandle window) override;
    bool setWindowStyle(WindowHandle window, std::uint64_t style) override;
    bool nearestMonitorRect(WindowHandle window, ScreenRect& rect) override;
    bool placeWindow(WindowHandle window, const ScreenRect& rect, ZOrder order) override;
    bool bringToForeground(WindowHandle window) override;
    bool setDisplayAffinity(WindowHandle window, std::uint32_t affinity, std::uint32_t& systemError) override;
    bool displayAffinity(WindowHandle window, std::uint32_t& affinity) override;
    HookHandle installKeyboardHook(KeyboardHookCallback callback) override;
    bool removeKeyboardHook(HookHandle hook) override;
    // The low-level hook already sees every key; there is nothing to grab.

    CheckResult virtualMachineCheck() override;
    CheckResult remoteSessionCheck() override;
    // The facts behind the two checks, for tests that compare them with what
    // the system reports through other doors.
    VirtualMachineFacts virtualMachineFacts();
    RemoteSessionFacts remoteSessionFacts();
};

} // namespace veltra::platform
