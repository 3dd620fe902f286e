// Runs the Windows platform layer against a real Win32: Wine in the test command,
// Windows itself anywhere else. Each check drives WinPlatform and looks at the
// outcome through independent Win32 calls. Plain C++ on purpose (the layer has no
// Qt), so it is built with mingw-w64 and linked statically.
//
// Usage: veltra_win_platform_test [check-name ...]   (no name: every check)
// Exit code 0 when every check passed.

#include "lockdown/LockdownKeyRules.h"
#include "platform/win/WinPlatform.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

using namespace veltra::platform;

namespace {

// ---------------------------------------------------------------------------
// Reporting

int g_failures = 0;

// Flushes after every line so that notes and failures stay in order with the [ RUN ] lines, even
// if a check hangs or the process is killed.
void say(const char* prefix, const char* format, va_list args)
{
    std::fputs(prefix, stdout);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A finding that is not a verdict: what this Win32 does where behaviours may differ.
void note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    say("  note: ", format, args);
    va_end(args);
}

// Returns ok so that callers can make a dependent check conditional or stop early. Each failure
// raises g_failures, and main compares that count before and after a check to give the check its
// verdict.
bool expect(bool ok, const char* format, ...)
{
    if (ok)
        return true;
    ++g_failures;
    va_list args;
    va_start(args, format);
    say("  FAIL: ", format, args);
    va_end(args);
    return false;
}

// ---------------------------------------------------------------------------
// Small Win32 helpers

std::string utf8(const std::wstring& wide)
{
    // The first call only sizes the buffer. With -1 as the length, the count includes the
    // terminating NUL, so n <= 1 means an empty string or a failed conversion.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    // Writing n bytes into a string of n - 1 characters also fills the terminator slot that
    // std::string keeps, and what goes there is the NUL.
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring exePath()
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

std::wstring directoryOf(const std::wstring& path)
{
    // Keeps everything before the last slash or backslash; with no separator, npos makes substr
    // return the whole path.
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    // For example, C:\dir\a.exe gives a.exe, and a path with no separator comes back unchanged.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameName(const std::string& a, const std::string& b)
{
    // Compares without regard to case, as Windows file names do.
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// Wine exports its version from ntdll; Windows does not.
const char* wineVersion()
{
    using Fn = const char*(CDECL*)();
    // A null result means the export is absent, which is real Windows; main and the virtual
    // machine check branch on this.
    const FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    return proc ? reinterpret_cast<Fn>(reinterpret_cast<void*>(proc))() : nullptr;
}

// Serves this thread's messages (window updates, low-level hook calls) until the
// condition holds or the time is up; a signalled wake-up handle ends a wait early.
template <typename Condition> bool pumpUntil(Condition done, DWORD timeoutMs, HANDLE wakeUp = nullptr)
{
    // The deadline is absolute, so repeated waits get shorter. For example, a 5000 ms timeout at
    // tick 1000 ends at 6000, and a wake at 3500 waits at most 2500 more.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        // Drains every pending message first. Low-level hooks installed by this thread only run
        // while it retrieves messages, so without this loop the condition could never change.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Sleeps until new input arrives, the wake-up handle is signalled or the deadline passes,
        // whichever is first. The loop then drains the queue and checks again.
        MsgWaitForMultipleObjects(wakeUp ? 1 : 0, wakeUp ? &wakeUp : nullptr, FALSE, static_cast<DWORD>(deadline - now),
                                  QS_ALLINPUT);
    }
}

void pumpFor(DWORD ms)
{
    // A condition that never holds turns pumpUntil into a pump of fixed length.
    pumpUntil([] { return false; }, ms);
}

// A real top-level window with a frame, as the client's main window has before full screen.
class TestWindow {
public:
    TestWindow(int x, int y, int width, int height)
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VeltraWinPlatformTest";
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        RegisterClassW(&wc); // fails harmlessly when a previous window registered it
        // WS_OVERLAPPEDWINDOW gives the caption, system menu, thick frame and minimize and
        // maximize boxes, which are the bits the full-screen check expects to be stripped.
        m_hwnd = CreateWindowExW(0, wc.lpszClassName, L"Veltra platform test", WS_OVERLAPPEDWINDOW, x, y, width, height,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        if (m_hwnd) {
            ShowWindow(m_hwnd, SW_SHOWNORMAL);
            UpdateWindow(m_hwnd);
            // Lets the window handle its show and paint messages before any check reads its
            // geometry.
            pumpFor(200);
        }
    }
    ~TestWindow()
    {
        if (m_hwnd)
            DestroyWindow(m_hwnd);
        // Gives the destroy messages time to be handled before the next window is made.
        pumpFor(50);
    }
    // A copy would make two objects destroy the same window.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // The layer takes windows as its own WindowHandle type, so the HWND pointer is converted to
    // it.
    WindowHandle handle() const { return reinterpret_cast<WindowHandle>(m_hwnd); }

private:
    HWND m_hwnd = nullptr;
};

std::string rectText(const RECT& r)
{
    char text[96];
    // %ld matches LONG, which is 32 bits on Windows.
    std::snprintf(text, sizeof(text), "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return text;
}

bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT windowRect(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

// The client rectangle is relative to the client area itself, so left and top are 0, and right and
// bottom are its width and height.
RECT clientRect(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

// Points this executable's import of one function at a replacement and returns
// the original. The replacement forwards to the real function: it watches the
// arguments the layer passes, it does not stand in for Win32.
void* replaceImport(const char* module, const char* function, void* replacement)
{
    // Walks this executable's own PE image. The DOS header's e_lfanew leads to the NT headers,
    // whose import directory has one descriptor per imported DLL.
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return nullptr;
    // The descriptor array ends with a zeroed entry, which is detected by its Name being 0.
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); desc->Name; ++desc) {
        // DLL names in the import table may be written in any case, so the comparison ignores
        // case.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), module) != 0)
            continue;
        // OriginalFirstThunk keeps the name entries, while FirstThunk holds the slots the loader
        // fills with addresses, and the two arrays run in parallel. When OriginalFirstThunk is 0,
        // FirstThunk is read for the names as well.
        const DWORD namesRva = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesRva);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare, so it is skipped.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0)
                continue;
            DWORD protection = 0;
            // The import address table may be read-only after loading, so the slot is made
            // writable for the swap and its old protection is put back afterwards.
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection);
            void* original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
            // Returns the address the slot held, so calling replaceImport again with that address
            // undoes the swap, as checkDisplayAffinity does.
            return original;
        }
    }
    // Returns nullptr when the module or function is not imported by name, and callers read that
    // as the layer not importing it.
    return nullptr;
}

// ---------------------------------------------------------------------------
// Process snapshot

// The child of the snapshot check: waits for its parent to end (at most a minute).
int runChild(DWORD parentPid)
{
    // SYNCHRONIZE is the only right needed to wait on a process. If the parent has already ended,
    // OpenProcess fails and the child returns at once.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentPid);
    if (parent) {
        WaitForSingleObject(parent, 60000);
        CloseHandle(parent);
    }
    return 0;
}

const ProcessEntry* findPid(const std::vector<ProcessEntry>& list, DWORD pid)
{
    // Returns a pointer into the list, which stays valid only while the list lives.
    for (const ProcessEntry& entry : list) {
        if (entry.pid == pid)
            return &entry;
    }
    return nullptr;
}

void checkProcessSnapshot(WinPlatform& os)
{
    const std::wstring exe = exePath();
    const std::string exeName = baseName(utf8(exe));
    // The child is this same executable started with --child and this process's pid, which main
    // sends to runChild. The child therefore stays alive until it is terminated below.
    std::wstring commandLine = L"\"" + exe + L"\" --child " + std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command-line buffer, so a mutable wstring's data is passed
    // rather than a literal.
    if (!expect(CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &child) != 0,
                "cannot start the child process (error %lu)", GetLastError()))
        return;

    const std::vector<ProcessEntry> list = os.processSnapshot();
    note("the snapshot lists %zu processes", list.size());
    const ProcessEntry* self = findPid(list, GetCurrentProcessId());
    // The name is compared only when the entry exists, because self is null otherwise.
    if (expect(self != nullptr, "the snapshot misses this process (pid %lu)", GetCurrentProcessId()))
        expect(sameName(self->name, exeName), "this process is listed as \"%s\", expected \"%s\"", self->name.c_str(),
               exeName.c_str());
    const ProcessEntry* kid = findPid(list, child.dwProcessId);
    if (expect(kid != nullptr, "the snapshot misses the child (pid %lu)", child.dwProcessId)) {
        expect(sameName(kid->name, exeName), "the child is listed as \"%s\", expected \"%s\"", kid->name.c_str(),
               exeName.c_str());
        // The child was started by this process, so the parent pid recorded for it must be this
        // process's pid.
        expect(kid->parentPid == GetCurrentProcessId(), "the child's parent is %u, expected %lu", kid->parentPid,
               GetCurrentProcessId());
    }

    // Each call is a new snapshot: a process that has ended is gone from the next one.
    TerminateProcess(child.hProcess, 0);
    // Waits for the termination to finish, then closes both handles, so that this test holds no
    // reference to the ended process when the next snapshot is taken.
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    expect(findPid(os.processSnapshot(), child.dwProcessId) == nullptr,
           "the ended child is still listed by a new snapshot");
}

// ---------------------------------------------------------------------------
// Loaded modules

// The deadline clock moves with the system's tick count, in milliseconds.
void checkUptime(WinPlatform& os)
{
    // The tick count is read before and after the layer's two calls, so a layer built on the same
    // clock must land between the readings.
    const std::int64_t before = std::int64_t(GetTickCount64());
    const std::int64_t uptime = os.uptimeMs();
    Sleep(200);
    const std::int64_t later = os.uptimeMs();
    // This reading comes after the layer's second call, so later can equal it but never exceed it.
    // The 100 ms floor over a 200 ms Sleep leaves half the interval for the timer's step.
    const std::int64_t ticksLater = std::int64_t(GetTickCount64());
    // An uptime below the earlier tick count would come from a different clock. The one-second
    // bound allows for a slow machine.
    expect(uptime >= before && uptime - before < 1000, "uptime %lld ms, tick count %lld ms", (long long)uptime,
           (long long)before);
    // The tick count moves in steps of the system timer; the two agree to a step.
    expect(later - uptime >= 100 && later <= ticksLater, "uptime moved %lld ms over a 200 ms sleep",
           (long long)(later - uptime));
}

void checkLoadedModules(WinPlatform& os)
{
    // The list is expected to start with the executable itself and to include kernel32.dll.
    const std::vector<std::string> modules = os.loadedModules();
    note("%zu modules loaded", modules.size());
    const std::string self = utf8(exePath());
    bool haveSelf = false;
    bool haveKernel32 = false;
    for (const std::string& path : modules) {
        // The executable is matched by its full path, and kernel32 by base name alone, so the
        // system directory's spelling does not matter.
        haveSelf = haveSelf || sameName(path, self);
        haveKernel32 = haveKernel32 || sameName(baseName(path), "kernel32.dll");
    }
    // Checks that the list is not empty before front() is read; the message argument makes the
    // same check.
    expect(!modules.empty() && sameName(modules.front(), self), "the first module is not the executable (%s)",
           modules.empty() ? "empty list" : modules.front().c_str());
    expect(haveSelf, "the executable %s is missing from the module list", self.c_str());
    expect(haveKernel32, "kernel32.dll is missing from the module list");
}

// ---------------------------------------------------------------------------
// Full screen and back

void checkWindowPlacement(WinPlatform& os)
{
    // The position and size keep the framed window inside the primary monitor, which the monitor
    // check below relies on.
    TestWindow window(100, 80, 640, 480);
    const HWND hwnd = window.hwnd();
    if (!expect(hwnd != nullptr, "cannot create a top-level window (error %lu)", GetLastError()))
        return;
    expect(os.capabilities().windowControl, "the layer does not announce window control");

    // What full screen saves, as the enforcer does.
    const std::uint64_t savedStyle = os.windowStyle(window.handle());
    // windowStyle() must return the raw GWL_STYLE value, because the same number is handed back to
    // setWindowStyle to restore the window.
    expect(savedStyle == static_cast<std::uint64_t>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
           "windowStyle() %llx differs from GWL_STYLE", static_cast<unsigned long long>(savedStyle));
    // WS_CAPTION is two bits, border and dialog frame, so both must be set; without a frame, the
    // later check that the frame bits are gone would pass trivially.
    expect((savedStyle & WS_CAPTION) == WS_CAPTION && (savedStyle & WS_THICKFRAME),
           "the test window has no frame to remove (style %llx)", static_cast<unsigned long long>(savedStyle));
    // Both the outer and the client rectangle are saved. If the style came back but the frame were
    // not recalculated, only the client area would show it.
    const RECT savedRect = windowRect(hwnd);
    const RECT savedClient = clientRect(hwnd);

    // Full screen: the frame bits off, a pop-up over the whole monitor, top-most.
    const std::uint64_t fullscreenStyle = (savedStyle & ~kFrameStyleMask) | kPopupStyle;
    // The style is changed before placement; the placement is what makes the new frame take
    // effect, which the same-size case at the end depends on.
    expect(os.setWindowStyle(window.handle(), fullscreenStyle), "setWindowStyle(full screen) reported failure");
    ScreenRect monitor;
    if (!expect(os.nearestMonitorRect(window.handle(), monitor), "nearestMonitorRect() reported failure"))
        return;
    note("monitor %dx%d at %d,%d", monitor.width, monitor.height, monitor.x, monitor.y);
    // A 640x480 window at 100,80 lies on the primary monitor, whose rectangle starts at 0,0 and
    // spans SM_CXSCREEN by SM_CYSCREEN.
    expect(monitor.x == 0 && monitor.y == 0 && monitor.width == GetSystemMetrics(SM_CXSCREEN) &&
               monitor.height == GetSystemMetrics(SM_CYSCREEN),
           "the nearest monitor of a window on the primary screen is not the primary screen (%dx%d)",
           GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    expect(os.placeWindow(window.handle(), monitor, ZOrder::Topmost), "placeWindow(topmost) reported failure");
    // Gives the style and position changes time to be handled before they are read back.
    pumpFor(200);

    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    // The five frame bits are tested one by one, not through kFrameStyleMask, so the mask itself
    // is checked as well.
    expect((style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0,
           "the full-screen window keeps frame bits (style %llx)", static_cast<unsigned long long>(style));
    // WS_VISIBLE must stay set, because rewriting the style word must not hide the window.
    expect((style & WS_POPUP) != 0 && (style & WS_VISIBLE) != 0, "the full-screen window is not a visible pop-up");
    expect((GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, "the full-screen window is not top-most");
    // A RECT takes right and bottom as edges, which are x + width and y + height; for example, a
    // 1920x1080 monitor at 0,0 gives (0,0)-(1920,1080).
    const RECT screen{monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height};
    expect(sameRect(windowRect(hwnd), screen), "the full-screen window covers %s, expected %s",
           rectText(windowRect(hwnd)).c_str(), rectText(screen).c_str());
    const RECT client = clientRect(hwnd);
    // A pop-up has no frame, so its client area must equal the whole monitor.
    expect(client.right == monitor.width && client.bottom == monitor.height,
           "the client area is %ldx%ld, expected %dx%d", client.right, client.bottom, monitor.width, monitor.height);

    // The pump lets the activation messages arrive before GetForegroundWindow is asked.
    const bool foreground = os.bringToForeground(window.handle());
    pumpFor(100);
    expect(foreground && GetForegroundWindow() == hwnd, "bringToForeground() gave %d, foreground window %p", foreground,
           static_cast<void*>(GetForegroundWindow()));

    // Back to the saved window, exactly.
    expect(os.setWindowStyle(window.handle(), savedStyle), "setWindowStyle(saved) reported failure");
    // ScreenRect is an origin plus a size, so the saved edges become a width and height; for
    // example, (100,80)-(740,560) gives 640x480 at 100,80.
    const ScreenRect back{savedRect.left, savedRect.top, savedRect.right - savedRect.left,
                          savedRect.bottom - savedRect.top};
    expect(os.placeWindow(window.handle(), back, ZOrder::NotTopmost), "placeWindow(not topmost) reported failure");
    pumpFor(200);
    expect(static_cast<std::uint64_t>(GetWindowLongPtrW(hwnd, GWL_STYLE)) == savedStyle,
           "the restored style is %llx, saved %llx",
           static_cast<unsigned long long>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
           static_cast<unsigned long long>(savedStyle));
    // ZOrder::NotTopmost must clear WS_EX_TOPMOST, not just move the window within the top-most
    // band.
    expect((GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0, "the restored window is still top-most");
    expect(sameRect(windowRect(hwnd), savedRect), "the restored window covers %s, saved %s",
           rectText(windowRect(hwnd)).c_str(), rectText(savedRect).c_str());
    expect(sameRect(clientRect(hwnd), savedClient), "the restored client area is %s, it was %s",
           rectText(clientRect(hwnd)).c_str(), rectText(savedClient).c_str());

    // A framed window that already covers the monitor: the placement does not
    // change its size, so only the frame-change flag makes the frame go.
    SetWindowPos(hwnd, nullptr, monitor.x, monitor.y, monitor.width, monitor.height, SWP_NOZORDER);
    pumpFor(100);
    // The return values are not checked here; this case only looks at the client area afterwards.
    os.setWindowStyle(window.handle(), fullscreenStyle);
    os.placeWindow(window.handle(), monitor, ZOrder::Topmost);
    pumpFor(100);
    const RECT sameSize = clientRect(hwnd);
    expect(sameSize.right == monitor.width && sameSize.bottom == monitor.height,
           "full screen over a window of the monitor's size leaves a %ldx%ld client area", sameSize.right,
           sameSize.bottom);
}

// ---------------------------------------------------------------------------
// Display affinity

struct AffinityCall {
    HWND hwnd = nullptr;
    // All ones matches no WDA_ constant, so a record that was never filled fails the comparison.
    DWORD affinity = 0xFFFFFFFF;
    int count = 0;
};
// watchSetAffinity fills this record, and tryAffinity resets it before each request.
AffinityCall g_affinityCall;
using SetAffinityFn = BOOL(WINAPI*)(HWND, DWORD);
// Holds the original slot value, which is needed both to forward each call and to restore the
// slot.
SetAffinityFn g_realSetAffinity = nullptr;

BOOL WINAPI watchSetAffinity(HWND hwnd, DWORD affinity)
{
    g_affinityCall.hwnd = hwnd;
    g_affinityCall.affinity = affinity;
    ++g_affinityCall.count;
    // Forwards the call so that the real system decides; the test then sees both the arguments and
    // the real outcome.
    return g_realSetAffinity(hwnd, affinity);
}

// Asks for one affinity and reports what this Win32 made of it.
void tryAffinity(WinPlatform& os, const TestWindow& window, std::uint32_t affinity, DWORD systemConstant,
                 const char* name)
{
    // The reset makes a count of 1 prove exactly one system call for this request.
    g_affinityCall = AffinityCall();
    // The all-ones start shows whether setDisplayAffinity writes the error at all.
    std::uint32_t error = 0xFFFFFFFF;
    const bool ok = os.setDisplayAffinity(window.handle(), affinity, error);
    // The layer's constant must be turned into the matching system WDA_ value and go to this
    // window.
    expect(g_affinityCall.count == 1 && g_affinityCall.hwnd == window.hwnd() &&
               g_affinityCall.affinity == systemConstant,
           "SetWindowDisplayAffinity was called %d time(s) with %#lx, expected once with %s (%#lx)",
           g_affinityCall.count, g_affinityCall.affinity, name, systemConstant);
    if (ok) {
        expect(error == 0, "a successful %s left system error %u", name, error);
        std::uint32_t readBack = 0xFFFFFFFF;
        // The value read back through the layer must be the layer's own constant, and it must
        // match the request.
        expect(os.displayAffinity(window.handle(), readBack) && readBack == affinity,
               "%s was accepted but reads back as %#x", name, readBack);
        note("%s: accepted", name);
    } else {
        // A refusal must carry the system's reason for the status text.
        expect(error != 0, "%s was refused without a system error", name);
        note("%s: refused, GetLastError=%u", name, error);
    }
}

void checkDisplayAffinity(WinPlatform& os)
{
    expect(os.capabilities().displayAffinity, "the layer does not announce display affinity");
    // The layer is linked into this executable, so its calls go through this executable's import
    // table. From here on, each SetWindowDisplayAffinity call passes through watchSetAffinity.
    g_realSetAffinity = reinterpret_cast<SetAffinityFn>(
        replaceImport("user32.dll", "SetWindowDisplayAffinity", reinterpret_cast<void*>(&watchSetAffinity)));
    if (!expect(g_realSetAffinity != nullptr, "the layer does not import SetWindowDisplayAffinity from user32.dll"))
        return;
    TestWindow window(60, 60, 320, 240);
    if (!expect(window.hwnd() != nullptr, "cannot create a window"))
        return;
    // Exclude-from-capture is tried first. Whether this Win32 accepts or refuses each value is
    // only noted, while the call itself is checked either way.
    tryAffinity(os, window, kAffinityExcludeFromCapture, WDA_EXCLUDEFROMCAPTURE, "WDA_EXCLUDEFROMCAPTURE");
    tryAffinity(os, window, kAffinityMonitor, WDA_MONITOR, "WDA_MONITOR");
    // WDA_NONE comes last, which leaves the window with no affinity before it is destroyed.
    tryAffinity(os, window, kAffinityNone, WDA_NONE, "WDA_NONE");
    std::uint32_t current = 0xFFFFFFFF;
    if (os.displayAffinity(window.handle(), current))
        note("GetWindowDisplayAffinity answers %#x", current);
    else
        note("GetWindowDisplayAffinity fails (error %lu)", GetLastError());

    // Without a window the call must fail and say why.
    std::uint32_t error = 0;
    // Handle 0 is no window, so the system refuses, and the layer must pass on a non-zero error.
    expect(!os.setDisplayAffinity(0, kAffinityExcludeFromCapture, error) && error != 0,
           "setDisplayAffinity(no window) gave no failure with a system error (error %u)", error);
    // Puts the real function back so that later code calls the system directly.
    replaceImport("user32.dll", "SetWindowDisplayAffinity", reinterpret_cast<void*>(g_realSetAffinity));
}

// ---------------------------------------------------------------------------
// Low-level keyboard hook

struct SeenKey {
    DWORD vk = 0;
    bool up = false;         // known to the witness only: the layer passes no transition
    KeyboardHookEvent event; // as the layer handed it to its callback
};

std::vector<SeenKey> g_layerSaw;   // what the layer's callback got
std::vector<SeenKey> g_witnessSaw; // what reached a hook further down the chain

// Low-level hooks run newest first: this one, installed before the layer's, only
// sees what the layer lets through.
LRESULT CALLBACK witnessProc(int code, WPARAM wParam, LPARAM lParam)
{
    // Only HC_ACTION carries a key event; every code is passed on to the next hook.
    if (code == HC_ACTION) {
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        SeenKey seen;
        seen.vk = info->vkCode;
        seen.up = (info->flags & LLKHF_UP) != 0;
        g_witnessSaw.push_back(seen);
    }
    // Passing the event on keeps any later hooks and the system's own input handling in the chain.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The callback the lockdown installs, minus the signals: the key table decides.
bool lockdownCallback(const KeyboardHookEvent& key)
{
    SeenKey seen;
    seen.vk = key.virtualKey;
    seen.event = key;
    g_layerSaw.push_back(seen);
    // Returning true asks the layer to swallow the key, so only the keys the table classifies as
    // Pass continue down the chain.
    return LockdownKeyRules::classify(key).action != LockdownKeyRules::Action::Pass;
}

struct KeyStroke {
    WORD vk;
    bool up;
    const char* method; // what the key table must say; "" for a key that passes
};

struct KeyScenario {
    const char* name;
    std::vector<KeyStroke> strokes;
};

const std::vector<KeyScenario>& keyScenarios()
{
    // Each row lists the transitions in the order they are sent, each with the method the table
    // must name. The strokes with an empty method are exactly those expected at the witness, in
    // order. For example, Alt+Tab expects only the two Alt transitions to pass.
    static const std::vector<KeyScenario> scenarios = {
        {"Alt+Tab",
         {{VK_LMENU, false, ""}, {VK_TAB, false, "Alt+Tab"}, {VK_TAB, true, "Alt+Tab"}, {VK_LMENU, true, ""}}},
        {"Escape", {{VK_ESCAPE, false, "Escape"}, {VK_ESCAPE, true, "Escape"}}},
        {"Windows key", {{VK_LWIN, false, "Super"}, {VK_LWIN, true, "Super"}}},
        {"Alt+F4", {{VK_LMENU, false, ""}, {VK_F4, false, "Alt+F4"}, {VK_F4, true, "Alt+F4"}, {VK_LMENU, true, ""}}},
        {"PrintScreen", {{VK_SNAPSHOT, false, "PrintScreen"}, {VK_SNAPSHOT, true, "PrintScreen"}}},
        {"Alt+PrintScreen",
         {{VK_LMENU, false, ""},
          {VK_SNAPSHOT, false, "Alt+PrintScreen"},
          {VK_SNAPSHOT, true, "Alt+PrintScreen"},
          {VK_LMENU, true, ""}}},
        // A swallowed key never enters the system's key state, so S does not see
        // the Windows key held: the attempt is already reported (and blocked) as "Super".
        {"Win+Shift+S",
         {{VK_LWIN, false, "Super"},
          {VK_LSHIFT, false, ""},
          {'S', false, ""},
          {'S', true, ""},
          {VK_LSHIFT, true, ""},
          {VK_LWIN, true, "Super"}}},
        {"Tab alone", {{VK_TAB, false, ""}, {VK_TAB, true, ""}}},
        {"a letter", {{'A', false, ""}, {'A', true, ""}}},
    };
    return scenarios;
}

// Sends the keys from another thread, as a keyboard would: the hooks run on this
// thread while it serves its messages.
DWORD WINAPI injectKeys(void* param)
{
    // The vector lives on sendStrokes' stack, and that function waits for this thread to end
    // before it returns.
    const auto* inputs = static_cast<const std::vector<INPUT>*>(param);
    for (const INPUT& input : *inputs) {
        INPUT one = input;
        // Inputs are sent one at a time from a mutable copy, and the first failure ends the thread
        // with its error, or with 1 when no error was set.
        if (SendInput(1, &one, sizeof(INPUT)) != 1)
            return GetLastError() ? GetLastError() : 1;
    }
    return 0;
}

INPUT keyInput(WORD vk, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    // The scan code is filled in as a real keyboard would supply it.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    // The Windows key and PrintScreen are extended keys, so they are flagged as such to match real
    // keyboard events.
    if (vk == VK_LWIN || vk == VK_SNAPSHOT)
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return input;
}

// F24 marks the end of a scenario: once the witness has its key-up, every
// earlier event has been through both hooks.
constexpr WORD kEndMarker = VK_F24;

bool witnessedEndMarker()
{
    // Waits for the marker's key-up, which is the last input sent.
    return !g_witnessSaw.empty() && g_witnessSaw.back().vk == kEndMarker && g_witnessSaw.back().up;
}

template <typename T> std::vector<T> withoutMarker(const std::vector<T>& seen)
{
    std::vector<T> out;
    for (const T& s : seen) {
        // Drops both marker transitions so that the lists line up one for one with the scenario's
        // strokes.
        if (s.vk != kEndMarker)
            out.push_back(s);
    }
    return out;
}

// Injects the strokes and waits for them; false when they never came through.
bool sendStrokes(const std::vector<KeyStroke>& strokes)
{
    // Both logs are cleared first, so they hold only this batch.
    g_layerSaw.clear();
    g_witnessSaw.clear();
    std::vector<INPUT> inputs;
    for (const KeyStroke& stroke : strokes)
        inputs.push_back(keyInput(stroke.vk, stroke.up));
    inputs.push_back(keyInput(kEndMarker, false));
    inputs.push_back(keyInput(kEndMarker, true));
    // The keys are injected from a second thread while this thread pumps messages, because this
    // thread's low-level hooks only run while it retrieves messages.
    HANDLE thread = CreateThread(nullptr, 0, injectKeys, &inputs, 0, nullptr);
    if (!expect(thread != nullptr, "cannot start the key injection thread"))
        return false;
    // The signalled thread handle only shortens each wait; the loop still runs until the marker
    // arrives or 5000 ms pass.
    const bool arrived = pumpUntil([&] { return witnessedEndMarker(); }, 5000, thread);
    // Keeps pumping while waiting for the thread to exit, so that inputs still being sent reach
    // the hooks, and so that the inputs vector outlives the thread.
    pumpUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }, 5000, thread);
    DWORD injectError = 0;
    // The exit code is the SendInput error from injectKeys, or 0 when every input was sent.
    GetExitCodeThread(thread, &injectError);
    CloseHandle(thread);
    expect(injectError == 0, "SendInput failed (error %lu)", injectError);
    return expect(arrived, "the injected keys never reached the end of the hook chain");
}

void runKeyScenario(const KeyScenario& scenario)
{
    if (!sendStrokes(scenario.strokes))
        return;
    const std::vector<SeenKey> layer = withoutMarker(g_layerSaw);
    const std::vector<SeenKey> witness = withoutMarker(g_witnessSaw);

    std::vector<KeyStroke> expectedThrough;
    for (const KeyStroke& stroke : scenario.strokes) {
        // An empty method marks a stroke the table passes; only those strokes should reach the
        // witness.
        if (!*stroke.method)
            expectedThrough.push_back(stroke);
    }
    note("%-12s the layer's hook saw %zu of %zu transitions, %zu went on down the chain", scenario.name, layer.size(),
         scenario.strokes.size(), witness.size());

    // Lists of different length cannot be paired by index, so the per-transition checks are
    // skipped.
    if (!expect(layer.size() == scenario.strokes.size(), "%s: the layer's hook saw %zu transitions, %zu were sent",
                scenario.name, layer.size(), scenario.strokes.size()))
        return;
    for (size_t i = 0; i < layer.size(); ++i) {
        const KeyStroke& stroke = scenario.strokes[i];
        const KeyboardHookEvent& key = layer[i].event;
        // The event the layer handed over is classified, not the stroke that was sent, so the
        // modifier state the layer filled in is also tested.
        const char* method = LockdownKeyRules::classify(key).method;
        expect(key.virtualKey == stroke.vk && std::strcmp(method, stroke.method) == 0,
               "%s, transition %zu: the hook got vk %#x (alt %d, win %d, shift %d), the table said \"%s\"; expected vk "
               "%#x and \"%s\"",
               scenario.name, i + 1, key.virtualKey, key.alt, key.win, key.shift, method, stroke.vk, stroke.method);
    }
    // The order and direction of the transitions must match too; for example, Alt+Tab expects Alt
    // down and then Alt up at the witness.
    bool throughAsExpected = witness.size() == expectedThrough.size();
    for (size_t i = 0; throughAsExpected && i < witness.size(); ++i)
        throughAsExpected = witness[i].vk == expectedThrough[i].vk && witness[i].up == expectedThrough[i].up;
    expect(throughAsExpected, "%s: %zu transitions reached the next hook, expected the %zu the table passes",
           scenario.name, witness.size(), expectedThrough.size());
}

void checkKeyboardHook(WinPlatform& os)
{
    expect(os.capabilities().keyboardHook, "the layer does not announce a keyboard hook");
    // Thread id 0 makes the hook global, as low-level hooks must be, and GetModuleHandleW(nullptr)
    // supplies the module that holds witnessProc.
    HHOOK witness = SetWindowsHookExW(WH_KEYBOARD_LL, witnessProc, GetModuleHandleW(nullptr), 0);
    if (!expect(witness != nullptr, "cannot install the witness hook (error %lu)", GetLastError()))
        return;
    // lockdownCallback keeps no state of its own, so a plain function pointer is enough.
    const HookHandle hook = os.installKeyboardHook(&lockdownCallback);
    if (expect(hook != 0, "installKeyboardHook() failed (error %lu)", GetLastError())) {
        for (const KeyScenario& scenario : keyScenarios())
            runKeyScenario(scenario);

        // The scenarios run while the hook is installed. After that, removal is tested, and a
        // second removal of the same handle must be refused.
        expect(os.removeKeyboardHook(hook), "removeKeyboardHook() reported failure");
        // Once removed, the callback hears nothing and every key goes through.
        if (sendStrokes({{VK_ESCAPE, false, ""}, {VK_ESCAPE, true, ""}})) {
            expect(withoutMarker(g_layerSaw).empty(), "the removed hook still saw %zu transitions",
                   withoutMarker(g_layerSaw).size());
            expect(withoutMarker(g_witnessSaw).size() == 2, "Escape did not pass once the hook was removed");
        }
        expect(!os.removeKeyboardHook(hook), "removing the same hook twice reported success");
    }
    // 0 never names a hook, whether or not a hook is installed.
    expect(!os.removeKeyboardHook(0), "removing no hook reported success");
    // The witness is removed last, so it is present for every send above.
    UnhookWindowsHookEx(witness);
}

struct RefusedHook {
    HookHandle hook = 0;
    DWORD error = 0;
};

// A thread whose desktop handle lacks DESKTOP_HOOKCONTROL may not hook: the
// layer must say so with a 0 handle.
DWORD WINAPI installWithoutHookRight(void* param)
{
    auto* result = static_cast<RefusedHook*>(param);
    // The desktop handle is created with exactly these rights. SetThreadDesktop needs the thread
    // to own no windows or hooks yet, which holds for a fresh thread.
    HDESK desktop = CreateDesktopW(L"VeltraNoHooks", nullptr, nullptr, 0,
                                   DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_WRITEOBJECTS, nullptr);
    if (!desktop || !SetThreadDesktop(desktop)) {
        const DWORD error = GetLastError();
        if (desktop)
            CloseDesktop(desktop);
        // A non-zero exit code tells the caller that the setup failed, so a setup failure is not
        // taken for the layer's refusal.
        return error ? error : 1;
    }
    WinPlatform os;
    // Clears the last error so that result->error shows only what the install call set.
    SetLastError(0);
    result->hook = os.installKeyboardHook(&lockdownCallback);
    result->error = GetLastError();
    // A hook that was installed anyway is removed, so none is left behind.
    if (result->hook)
        os.removeKeyboardHook(result->hook);
    return 0;
}

void checkKeyboardHookRefused(WinPlatform&)
{
    RefusedHook result;
    HANDLE thread = CreateThread(nullptr, 0, installWithoutHookRight, &result, 0, nullptr);
    if (!expect(thread != nullptr, "cannot start the thread"))
        return;
    // Waits for the thread before reading the result it writes into this stack object.
    WaitForSingleObject(thread, 10000);
    DWORD error = 0;
    GetExitCodeThread(thread, &error);
    CloseHandle(thread);
    if (!expect(error == 0, "cannot give a thread a desktop without the hook right (error %lu)", error))
        return;
    if (expect(result.hook == 0, "installKeyboardHook() reported success on a desktop that refuses hooks"))
        note("refused with error %lu", result.error);
}

// ---------------------------------------------------------------------------
// Virtual machine and remote session

// A file of the host seen through Wine's Z: drive (the Unix root); empty on
// Windows or when the host has no such file.
bool readHostFile(const char* unixPath, std::string& out)
{
    // Wine maps Z: to the Unix root, so /sys/x becomes Z:\sys\x.
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c; ++c)
        path += *c == '/' ? L'\\' : wchar_t(*c);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    out.clear();
    char buffer[4096];
    DWORD n = 0;
    // Reading stops at the end of the file, on an error, or once 1 << 20 bytes are held; the last
    // 4096-byte chunk may take the total past that limit.
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0 && out.size() < (1u << 20))
        out.append(buffer, n);
    CloseHandle(file);
    // Returns true whenever the file opened, even if nothing could be read.
    return true;
}

// Wine builds its firmware table from the host's /sys/class/dmi/id and passes
// CPUID through: what the layer reads must be what the host says.
void checkVirtualMachine(WinPlatform& os)
{
    const VirtualMachineFacts facts = os.virtualMachineFacts();
    note("firmware table %s, %d strings; hypervisor bit %d, vendor \"%s\"; %d guest drivers",
         facts.firmwareReadable ? "read" : "unreadable", int(facts.firmware.size()), int(facts.hypervisorBit),
         facts.hypervisorVendor.c_str(), int(facts.devices.size()));
    for (const auto& [field, value] : facts.firmware)
        note("  %s=%s", field.c_str(), value.c_str());
    expect(facts.firmwareReadable, "GetSystemFirmwareTable('RSMB') gave no table");

    const char* const fields[] = {"sys_vendor", "product_name", "product_version", "board_vendor",
                                  "board_name", "bios_vendor",  "bios_version",    "chassis_vendor"};
    // The host is compared only under Wine, where its files can be reached through Z:.
    if (wineVersion()) {
        for (const char* field : fields) {
            std::string host;
            const bool onHost = readHostFile((std::string("/sys/class/dmi/id/") + field).c_str(), host);
            // Takes only the first line and cleans it with the layer's own cleanFirmwareString, so
            // both sides are treated alike. A missing file leaves the empty string, which the
            // table must then give as well.
            host = cleanFirmwareString(host.substr(0, host.find('\n')));
            std::string seen;
            // If the layer reported a field twice, the last value wins.
            for (const auto& [name, value] : facts.firmware) {
                if (name == field)
                    seen = value;
            }
            expect(seen == host, "%s: the table says \"%s\", the host%s \"%s\"", field, seen.c_str(),
                   onHost ? " says" : " has no such file, so", host.c_str());
        }
        std::string cpuinfo;
        if (expect(readHostFile("/proc/cpuinfo", cpuinfo), "cannot read the host's /proc/cpuinfo through Z:")) {
            // Looks for the flag preceded by a space, as it appears in the flags line of
            // /proc/cpuinfo.
            const bool hostFlag = cpuinfo.find(" hypervisor") != std::string::npos;
            expect(facts.hypervisorBit == hostFlag, "CPUID hypervisor bit %d, the host's cpuinfo flag %d",
                   int(facts.hypervisorBit), int(hostFlag));
        }
        // rfind at position 0 is a prefix test, so the name must start with "wine ".
        expect(facts.compatibilityLayer.rfind("wine ", 0) == 0, "Wine not named: \"%s\"",
               facts.compatibilityLayer.c_str());
    }
    // The rule below works only one way: on Windows with no hypervisor bit, any verdict is
    // accepted.
    const CheckResult result = os.virtualMachineCheck();
    note("verdict %s", verdictName(result.verdict));
    for (const std::string& line : result.evidence)
        note("  %s", line.c_str());
    // Under Wine at least the layer itself is doubtful; a hypervisor never makes it clean.
    if (wineVersion() || facts.hypervisorBit)
        expect(result.verdict != Verdict::Clean, "a clean verdict under Wine or a hypervisor");
}

void checkRemoteSession(WinPlatform& os)
{
    // The system's own metric serves as the reference for what the layer reads.
    const bool remote = GetSystemMetrics(SM_REMOTESESSION) != 0;
    note("SM_REMOTESESSION %d", int(remote));
    const RemoteSessionFacts facts = os.remoteSessionFacts();
    expect(facts.systemSaysRemote == remote || facts.systemSaysRemote, "the metric was not read");

    // The session's protocol comes from the environment the session manager sets.
    wchar_t saved[256] = L"";
    // had is the value's length when it fit, 0 when the variable is unset, or the size needed when
    // 256 characters are too few.
    const DWORD had = GetEnvironmentVariableW(L"SESSIONNAME", saved, 256);
    // The session name alone must make the layer judge RDP as Detected, whatever the real session
    // is.
    SetEnvironmentVariableW(L"SESSIONNAME", L"RDP-Tcp#7");
    const CheckResult rdp = os.remoteSessionCheck();
    expect(rdp.verdict == Verdict::Detected, "an RDP session judged %s", verdictName(rdp.verdict));
    SetEnvironmentVariableW(L"SESSIONNAME", L"Console");
    const CheckResult console = os.remoteSessionCheck();
    // Console is required to be Clean only when the system metric does not already report a remote
    // session.
    expect(remote || console.verdict == Verdict::Clean, "the console session judged %s", verdictName(console.verdict));
    // Restores the saved value, or deletes the variable when it was unset or did not fit the
    // buffer.
    SetEnvironmentVariableW(L"SESSIONNAME", had > 0 && had < 256 ? saved : nullptr);
}

// ---------------------------------------------------------------------------
// Library search path

using ProbeFn = int (*)();

// Loads a probe library by bare name, as an attacker's planted copy would be found.
bool probeLoads(const wchar_t* name, int expectedAnswer)
{
    // A bare name makes LoadLibraryW use the process's search order, which is what the hardening
    // changes.
    HMODULE module = LoadLibraryW(name);
    if (!module)
        return false;
    const FARPROC proc = GetProcAddress(module, "veltraProbe");
    // The export's answer tells the two builds apart: the callers pass 1 for the copy in the
    // working directory and 2 for the copy beside the executable.
    const bool ours = proc && reinterpret_cast<ProbeFn>(reinterpret_cast<void*>(proc))() == expectedAnswer;
    FreeLibrary(module);
    expect(ours, "%ls loaded but is not the probe", name);
    // Freeing the only reference must unload the library, so that the next probeLoads searches
    // again instead of reusing a loaded module.
    expect(GetModuleHandleW(name) == nullptr, "%ls stays loaded after FreeLibrary", name);
    // Returns true when something loaded, even if the checks above failed.
    return true;
}

// Changes process-wide state for good (BASE_SEARCH_PATH_PERMANENT): keep it last.
void checkLibrarySearchPath(WinPlatform& os)
{
    const std::wstring appDir = directoryOf(exePath());
    // The cwd-probe directory beside the executable holds the planted copy.
    const std::wstring plantDir = appDir + L"\\cwd-probe";
    if (!expect(SetCurrentDirectoryW(plantDir.c_str()) != 0, "cannot enter %ls (error %lu)", plantDir.c_str(),
                GetLastError()))
        return;
    // The planted library is found through the working directory before hardening:
    // proof that the check below can fail.
    expect(probeLoads(L"veltra_cwd_probe.dll", 1), "before hardening, the working directory is not searched");

    // The application directory is passed as UTF-8, so a path outside ASCII must survive the
    // layer's conversion.
    expect(os.hardenLibrarySearchPath(utf8(appDir)), "hardenLibrarySearchPath() reported failure");
    wchar_t dllDirectory[MAX_PATH] = L"unset";
    const DWORD n = GetDllDirectoryW(MAX_PATH, dllDirectory);
    // After hardening, GetDllDirectoryW must return 0 and write an empty string; the "unset" start
    // shows whether it wrote anything.
    expect(n == 0 && dllDirectory[0] == L'\0', "GetDllDirectoryW gives \"%ls\", expected the empty string",
           dllDirectory);
    expect(!probeLoads(L"veltra_cwd_probe.dll", 1), "a library planted in the working directory still loads");
    expect(probeLoads(L"veltra_appdir_probe.dll", 2), "a library beside the executable no longer loads (error %lu)",
           GetLastError());
    // kernel32 is already loaded, so this call only adds a reference and is not freed.
    expect(LoadLibraryW(L"kernel32.dll") != nullptr, "system libraries no longer load");
    // Leaves cwd-probe, so no later code runs with the planted library's directory as the working
    // directory.
    SetCurrentDirectoryW(appDir.c_str());
}

// ---------------------------------------------------------------------------

struct Check {
    const char* name;
    void (*run)(WinPlatform& os);
};

// One row per operation of the layer; a new operation adds a row.
const Check kChecks[] = {
    {"process-snapshot", checkProcessSnapshot},
    {"loaded-modules", checkLoadedModules},
    {"uptime", checkUptime},
    {"window-placement", checkWindowPlacement},
    {"display-affinity", checkDisplayAffinity},
    {"keyboard-hook", checkKeyboardHook},
    {"keyboard-hook-refused", checkKeyboardHookRefused},
    {"virtual-machine", checkVirtualMachine},
    {"remote-session", checkRemoteSession},
    {"library-search-path", checkLibrarySearchPath},
};

bool selected(const char* name, int argc, char** argv)
{
    // With no arguments every check runs; otherwise only the checks whose exact names are given
    // run.
    if (argc < 2)
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The child mode of the snapshot check is handled before any output, so the child prints
    // nothing and runs no checks.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));

    const char* wine = wineVersion();
    if (wine)
        std::printf("Windows platform layer under Wine %s\n", wine);
    else
        std::printf("Windows platform layer on Windows\n");

    // One WinPlatform is shared by the selected checks in table order, and process-wide changes
    // such as the search path persist into later checks.
    WinPlatform os;
    int run = 0;
    int failed = 0;
    for (const Check& check : kChecks) {
        if (!selected(check.name, argc, argv))
            continue;
        std::printf("[ RUN  ] %s\n", check.name);
        std::fflush(stdout);
        // A check fails when it adds any failure to the count.
        const int before = g_failures;
        check.run(os);
        ++run;
        const bool ok = g_failures == before;
        failed += ok ? 0 : 1;
        std::printf("[ %s ] %s\n", ok ? " OK " : "FAIL", check.name);
        std::fflush(stdout);
    }
    // Exit code 2 tells an unknown check name apart from failed checks, which give 1.
    if (run == 0) {
        std::printf("no check is named so\n");
        return 2;
    }
    std::printf("Windows platform checks: %d of %d passed\n", run - failed, run);
    return failed == 0 ? 0 : 1;
}
