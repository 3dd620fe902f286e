#pragma once

#include "platform/Platform.h"

namespace veltra::platform {

class LinuxPlatform : public Platform {
public:
    std::string name() const override { return "linux"; }
    // The dynamic loader has no per-process search-path switch to flip; nothing to harden.
    bool hardenLibrarySearchPath(const std::string&) override { return true; }
    std::vector<ProcessEntry> processSnapshot() override;
    std::vector<std::string> loadedModules() override;

    // On X11: the window manager's _NET_ACTIVE_WINDOW, else the input focus,
    // then the _NET_WM_PID of that window (or of the first ancestor that has
    // one) and /proc. False without an X11 connection.
    bool foregroundProcess(ProcessEntry& process) override;
    std::int64_t uptimeMs() override;

    // Window placement, the keyboard hook and capture exclusion have no Linux
    // equivalent here: full screen goes through Qt, and no display server offers a
    // way to keep one window out of another client's screenshots.
    Capabilities capabilities() const override;

    // Active keyboard grab on X11, through the connection Qt already holds.
    KeyboardGrabResult grabKeyboard(WindowHandle window) override;
    void releaseKeyboard() override;

    // From the files under / and this process's environment (LinuxIntegrityReader).
    CheckResult virtualMachineCheck() override;
    CheckResult remoteSessionCheck() override;
};

// Parses /proc/<pid>/comm-style content and the cmdline to name a process the
// way Windows would (the executable's file name). Exposed for tests.
std::string processNameFrom(const std::string& comm, const std::string& exeTarget);

} // namespace veltra::platform
