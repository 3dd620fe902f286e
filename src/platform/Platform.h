#pragma once

#include "platform/IntegrityRules.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The only door to operating-system services that Qt does not cover. Plain C++
// types on purpose: the Windows implementation must compile without Qt.
namespace veltra::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parentPid = 0;
    std::string name; // executable file name, UTF-8, as the system reports it
};

// Native window id as Qt hands it out (WId): an HWND on Windows, an X11 window
// on Linux. 0 means "no native window".
using WindowHandle = std::uintptr_t;

// An installed keyboard hook; 0 means none.
using HookHandle = std::uintptr_t;

// A rectangle in device pixels, in the system's virtual-screen coordinates.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class ZOrder { Topmost, NotTopmost };

// Window style bits (GWL_STYLE) that full screen clears and sets.
constexpr std::uint64_t kFrameStyleMask = 0x00CF0000; // caption, system menu, thick frame, min/max boxes
constexpr std::uint64_t kPopupStyle = 0x80000000;

// Display affinities.
constexpr std::uint32_t kAffinityNone = 0x00;
constexpr std::uint32_t kAffinityMonitor = 0x01;
constexpr std::uint32_t kAffinityExcludeFromCapture = 0x11;

// Windows virtual-key codes the lockdown cares about. Other platforms translate
// their key events into these so one key table serves every system.
namespace vk {
constexpr std::uint32_t Tab = 0x09;
constexpr std::uint32_t Escape = 0x1B;
constexpr std::uint32_t Snapshot = 0x2C; // PrintScreen
constexpr std::uint32_t S = 0x53;
constexpr std::uint32_t LeftWin = 0x5B;
constexpr std::uint32_t RightWin = 0x5C;
constexpr std::uint32_t F4 = 0x73;
} // namespace vk

// One key transition seen by the low-level hook, with the live modifier state.
struct KeyboardHookEvent {
    std::uint32_t virtualKey = 0;
    bool alt = false;
    bool win = false; // either Windows key
    bool shift = false;
};

// Receives every key transition (down, up, auto-repeat) while a hook is
// installed, on the thread that installed it. Returns true to swallow the key.
// No context pointer, as with the system's own hook procedures.
using KeyboardHookCallback = bool (*)(const KeyboardHookEvent& key);

enum class KeyboardGrabResult {
    Grabbed,
    Unavailable,    // no display connection that supports grabs (Wayland, offscreen, Windows)
    NotViewable,    // the window is not mapped yet
    AlreadyGrabbed, // another client (usually the window manager) holds the keyboard
    Failed,
};

// What this implementation can really do. Callers pick their path from here
// instead of asking which operating system they run on.
struct Capabilities {
    bool windowControl = false;   // native style, placement and foreground operations below
    bool keyboardHook = false;    // system-wide low-level keyboard hook
    bool keyboardGrab = false;    // active keyboard grab on the display server
    bool displayAffinity = false; // keeping a window out of screen captures
};

// The operations past processSnapshot() have do-nothing defaults that report
// failure, for systems without an equivalent (and for test doubles that only
// care about one of them).
class Platform {
public:
    virtual ~Platform() = default;

    // Short identifier of the implementation ("windows", "linux"), for logs.
    virtual std::string name() const = 0;

    // Library loading: take the working directory out of the DLL search order
    // and allow only system directories plus the application directory.
    // Returns false when a step failed (or when the system has no such notion).
    virtual bool hardenLibrarySearchPath(const std::string& appDirUtf8) = 0;

    // Running processes; an empty list when the snapshot cannot be taken.
    virtual std::vector<ProcessEntry> processSnapshot() = 0;

    // Full paths of the executable modules (DLLs, shared objects) loaded into
    // this process; empty when the system cannot list them.
    virtual std::vector<std::string> loadedModules();

    // The process owning the window in the foreground of the desktop (the one
    // the keyboard goes to), named as processSnapshot() names it. False when
    // the system cannot tell (no window has the focus, no display connection).
    virtual bool foregroundProcess(ProcessEntry& process);

    virtual Capabilities capabilities() const;

    // Milliseconds since an arbitrary point, counting the time the machine was
    // suspended: an exam deadline runs on while a laptop sleeps, as the
    // server's does. Never goes back.
    virtual std::int64_t uptimeMs();

    // Window style (64 bits); 0 when it cannot be read.
    virtual std::uint64_t windowStyle(WindowHandle window);
    virtual bool setWindowStyle(WindowHandle window, std::uint64_t style);

    // Full rectangle (not the work area) of the monitor nearest to the window.
    virtual bool nearestMonitorRect(WindowHandle window, ScreenRect& rect);

    // Moves and sizes the window in the given z-order band, shows it, and makes
    // a style changed with setWindowStyle take effect. Owned windows keep their place.
    virtual bool placeWindow(WindowHandle window, const ScreenRect& rect, ZOrder order);

    virtual bool bringToForeground(WindowHandle window);

    // On failure systemError receives the system's error code (0 when there is none).
    virtual bool setDisplayAffinity(WindowHandle window, std::uint32_t affinity, std::uint32_t& systemError);
    virtual bool displayAffinity(WindowHandle window, std::uint32_t& affinity);

    // Low-level keyboard hook for the whole desktop. The callback runs on the
    // calling thread, which must pump messages. Returns 0 when it cannot be installed.
    virtual HookHandle installKeyboardHook(KeyboardHookCallback callback);
    virtual bool removeKeyboardHook(HookHandle hook);

    // Sends every key event of the display to this process (the window manager's
    // shortcuts included). Events that belong to this process's own windows still
    // reach them; all others are reported to the given window.
    virtual KeyboardGrabResult grabKeyboard(WindowHandle window);
    virtual void releaseKeyboard();

    // Whether this system runs inside a virtual machine, and whether its
    // display is reached from elsewhere (remote desktop, VNC, X over SSH).
    // The defaults report a clean verdict with the evidence "checked=no".
    virtual CheckResult virtualMachineCheck();
    virtual CheckResult remoteSessionCheck();
};

// The implementation the process uses; created on first use.
Platform& current();

// Tests swap in their own implementation; pass nullptr to go back to the native one.
void setCurrentForTesting(Platform* platform);

// Implemented once per operating system (win/ or linux/), chosen by the build.
std::unique_ptr<Platform> createNativePlatform();

} // namespace veltra::platform
