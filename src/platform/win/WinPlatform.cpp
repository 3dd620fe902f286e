#include "platform/win/WinPlatform.h"

#include "platform/Cpuid.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

namespace veltra::platform {

namespace {

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string narrow(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, nullptr, nullptr);
    return out;
}

HWND toHwnd(WindowHandle window)
{
    return reinterpret_cast<HWND>(window);
}

// The constants the portable code uses must be the system's own.
static_assert(kFrameStyleMask == (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
static_assert(kPopupStyle == WS_POPUP);
static_assert(kAffinityNone == WDA_NONE && kAffinityMonitor == WDA_MONITOR &&
              kAffinityExcludeFromCapture == WDA_EXCLUDEFROMCAPTURE);
static_assert(vk::Tab == VK_TAB && vk::Escape == VK_ESCAPE && vk::Snapshot == VK_SNAPSHOT && vk::LeftWin == VK_LWIN &&
              vk::RightWin == VK_RWIN && vk::F4 == VK_F4 && vk::S == 'S');

// The hook procedure gets no context; the callback of the last installation is
// the one in force, which is all the lockdown needs (one owner at a time).
KeyboardHookCallback g_keyboardCallback = nullptr;

bool keyDown(int virtualKey)
{
    // The most significant bit of the result is set while the key is down.
    return (GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

LRESULT CALLBACK lowLevelKeyboardProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && g_keyboardCallback) {
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        KeyboardHookEvent key;
        key.virtualKey = static_cast<std::uint32_t>(info->vkCode);
        key.alt = keyDown(VK_MENU);
        key.win = keyDown(VK_LWIN) || keyDown(VK_RWIN);
        key.shift = keyDown(VK_SHIFT);
        if (g_keyboardCallback(key))
            return 1; // swallowed: neither the next hook nor the target window sees it
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

bool WinPlatform::hardenLibrarySearchPath(const std::string& appDirUtf8)
{
    bool ok = true;
    // An empty string removes the current directory from the search order.
    ok = SetDllDirectoryW(L"") != 0 && ok;
    ok = SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT) != 0 && ok;
    ok = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS) != 0 && ok;
    std::wstring dir = widen(appDirUtf8);
    for (auto& c : dir) {
        if (c == L'/')
            c = L'\\';
    }
    if (!dir.empty())
        ok = AddDllDirectory(dir.c_str()) != nullptr && ok;
    return ok;
}

std::vector<ProcessEntry> WinPlatform::processSnapshot()
{
    std::vector<ProcessEntry> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return out;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    if (Process32FirstW(snap, &entry)) {
        do {
            ProcessEntry e;
            e.pid = static_cast<std::uint32_t>(entry.th32ProcessID);
            e.parentPid = static_cast<std::uint32_t>(entry.th32ParentProcessID);
            e.name = narrow(entry.szExeFile);
            out.push_back(std::move(e));
        } while (Process32NextW(snap, &entry));
    }
    CloseHandle(snap);
    return out;
}

bool WinPlatform::foregroundProcess(ProcessEntry& process)
{
    const HWND window = GetForegroundWindow();
    if (!window)
        return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0)
        return false;
    // The snapshot names the process even when it runs elevated or under
    // another account, where opening it for its image path would be refused.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    bool found = false;
    if (Process32FirstW(snap, &entry)) {
        do {
            if (entry.th32ProcessID == pid) {
                process.pid = static_cast<std::uint32_t>(pid);
                process.parentPid = static_cast<std::uint32_t>(entry.th32ParentProcessID);
                process.name = narrow(entry.szExeFile);
                found = true;
                break;
            }
        } while (Process32NextW(snap, &entry));
    }
    CloseHandle(snap);
    return found;
}

std::int64_t WinPlatform::uptimeMs()
{
    // Counts the time spent asleep, unlike the unbiased interrupt time.
    return std::int64_t(GetTickCount64());
}

Capabilities WinPlatform::capabilities() const
{
    Capabilities caps;
    caps.windowControl = true;
    caps.keyboardHook = true;
    caps.displayAffinity = true;
    return caps;
}

std::uint64_t WinPlatform::windowStyle(WindowHandle window)
{
    // Kept as the raw LONG_PTR bits so that writing it back restores it exactly.
    return static_cast<std::uint64_t>(GetWindowLongPtrW(toHwnd(window), GWL_STYLE));
}

bool WinPlatform::setWindowStyle(WindowHandle window, std::uint64_t style)
{
    // A previous value of 0 is also a valid answer; only the last error tells a failure apart.
    SetLastError(0);
    const LONG_PTR previous = SetWindowLongPtrW(toHwnd(window), GWL_STYLE, static_cast<LONG_PTR>(style));
    return previous != 0 || GetLastError() == 0;
}

bool WinPlatform::nearestMonitorRect(WindowHandle window, ScreenRect& rect)
{
    HMONITOR monitor = MonitorFromWindow(toHwnd(window), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info))
        return false;
    rect.x = info.rcMonitor.left;
    rect.y = info.rcMonitor.top;
    rect.width = info.rcMonitor.right - info.rcMonitor.left;
    rect.height = info.rcMonitor.bottom - info.rcMonitor.top;
    return true;
}

bool WinPlatform::placeWindow(WindowHandle window, const ScreenRect& rect, ZOrder order)
{
    HWND insertAfter = order == ZOrder::Topmost ? HWND_TOPMOST : HWND_NOTOPMOST;
    return SetWindowPos(toHwnd(window), insertAfter, rect.x, rect.y, rect.width, rect.height,
                        SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED) != 0;
}

bool WinPlatform::bringToForeground(WindowHandle window)
{
    return SetForegroundWindow(toHwnd(window)) != 0;
}

bool WinPlatform::setDisplayAffinity(WindowHandle window, std::uint32_t affinity, std::uint32_t& systemError)
{
    if (SetWindowDisplayAffinity(toHwnd(window), static_cast<DWORD>(affinity))) {
        systemError = 0;
        return true;
    }
    systemError = static_cast<std::uint32_t>(GetLastError());
    return false;
}

bool WinPlatform::displayAffinity(WindowHandle window, std::uint32_t& affinity)
{
    DWORD value = 0;
    if (!GetWindowDisplayAffinity(toHwnd(window), &value))
        return false;
    affinity = static_cast<std::uint32_t>(value);
    return true;
}

HookHandle WinPlatform::installKeyboardHook(KeyboardHookCallback callback)
{
    g_keyboardCallback = callback;
    // A low-level hook needs a module handle but no DLL: the executable's own will do,
    // and thread id 0 covers the whole desktop. It is called on this thread.
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, lowLevelKeyboardProc, GetModuleHandleW(nullptr), 0);
    return reinterpret_cast<HookHandle>(hook);
}

bool WinPlatform::removeKeyboardHook(HookHandle hook)
{
    if (!hook)
        return false;
    return UnhookWindowsHookEx(reinterpret_cast<HHOOK>(hook)) != 0;
}

std::vector<std::string> WinPlatform::loadedModules()
{
    std::vector<std::string> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snap == INVALID_HANDLE_VALUE)
        return out;
    MODULEENTRY32W entry;
    entry.dwSize = sizeof(entry);
    if (Module32FirstW(snap, &entry)) {
        do {
            out.push_back(narrow(entry.szExePath));
        } while (Module32NextW(snap, &entry));
    }
    CloseHandle(snap);
    return out;
}

namespace {

// Drivers that only a virtual machine's guest tools install; the host side of
// the same products (VBoxDrv, vmx86, vmci) stays off the list, as do the
// Hyper-V guest drivers that every Windows ships.
const wchar_t* const kGuestDrivers[] = {
    L"VBoxGuest.sys", L"VBoxMouse.sys", L"VBoxSF.sys",  L"VBoxWddm.sys", L"vmhgfs.sys", L"vmmouse.sys", L"vm3dmp.sys",
    L"vmmemctl.sys",  L"vmrawdsk.sys",  L"vioscsi.sys", L"viostor.sys",  L"netkvm.sys", L"prl_fs.sys",  L"prl_tg.sys",
};

std::wstring environmentValue(const wchar_t* name)
{
    wchar_t buffer[256];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 256);
    return n > 0 && n < 256 ? std::wstring(buffer, n) : std::wstring();
}

// Wine exports its version from ntdll; Windows does not.
std::string wineVersion()
{
    using Fn = const char*(CDECL*)();
    const FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    const char* version = proc ? reinterpret_cast<Fn>(reinterpret_cast<void*>(proc))() : nullptr;
    return version ? std::string(version) : std::string();
}

} // namespace

VirtualMachineFacts WinPlatform::virtualMachineFacts()
{
    VirtualMachineFacts facts;
    const DWORD rsmb = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
    const UINT size = GetSystemFirmwareTable(rsmb, 0, nullptr, 0);
    if (size > 0 && size < (1u << 20)) {
        std::vector<std::uint8_t> table(size);
        if (GetSystemFirmwareTable(rsmb, 0, table.data(), size) == size) {
            facts.firmwareReadable = true;
            facts.firmware = parseSmbios(table);
        }
    }
    readCpuidHypervisor(facts.hypervisorBit, facts.hypervisorVendor);

    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        for (const wchar_t* driver : kGuestDrivers) {
            const std::wstring path = std::wstring(system, n) + L"\\drivers\\" + driver;
            if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                facts.devices.push_back(narrow(driver));
        }
    }
    const std::string wine = wineVersion();
    if (!wine.empty())
        facts.compatibilityLayer = "wine " + wine;
    return facts;
}

RemoteSessionFacts WinPlatform::remoteSessionFacts()
{
    RemoteSessionFacts facts;
    // SM_REMOTECONTROL: the console session itself is being driven from elsewhere.
    const int kRemoteControl = 0x2001;
    facts.systemSaysRemote = GetSystemMetrics(SM_REMOTESESSION) != 0 || GetSystemMetrics(kRemoteControl) != 0;
    // The protocol the session came in by: "Console", "RDP-Tcp#N", "ICA-..." (Citrix).
    facts.sessionName = narrow(environmentValue(L"SESSIONNAME").c_str());
    return facts;
}

CheckResult WinPlatform::virtualMachineCheck()
{
    return assessVirtualMachine(virtualMachineFacts());
}

CheckResult WinPlatform::remoteSessionCheck()
{
    return assessRemoteSession(remoteSessionFacts());
}

std::unique_ptr<Platform> createNativePlatform()
{
    return std::make_unique<WinPlatform>();
}

} // namespace veltra::platform
