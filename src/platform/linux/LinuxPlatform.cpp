#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/LinuxIntegrity.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <time.h>
#include <unistd.h>

namespace veltra::platform {

std::string processNameFrom(const std::string& comm, const std::string& exeTarget)
{
    // comm is cut at 15 bytes by the kernel; the executable link, when readable,
    // gives the full file name, as a process snapshot on Windows would.
    if (!exeTarget.empty()) {
        std::string target = exeTarget;
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.erase(target.size() - deleted.size());
        const auto slash = target.find_last_of('/');
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        if (!base.empty())
            return base;
    }
    std::string name = comm;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

namespace {

// The fourth field of /proc/<pid>/stat, read after the last ')' since the
// command name in parentheses may itself contain spaces or parentheses.
std::uint32_t parentPidFromStat(const std::string& path)
{
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    unsigned long ppid = 0;
    fields >> state >> ppid;
    return static_cast<std::uint32_t>(ppid);
}

// False when the process ended meanwhile or has no name.
bool readProcess(std::uint32_t pid, ProcessEntry& e)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::string comm;
    {
        std::ifstream in(base + "/comm");
        if (!in)
            return false;
        std::getline(in, comm);
    }
    std::string exe;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0)
        exe.assign(buf, static_cast<size_t>(n));
    e.pid = pid;
    e.parentPid = parentPidFromStat(base + "/stat");
    e.name = processNameFrom(comm, exe);
    return !e.name.empty();
}

} // namespace

std::vector<ProcessEntry> LinuxPlatform::processSnapshot()
{
    std::vector<ProcessEntry> out;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string pidText = entry->d_name;
        if (pidText.empty() ||
            !std::all_of(pidText.begin(), pidText.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        ProcessEntry e;
        if (readProcess(static_cast<std::uint32_t>(std::stoul(pidText)), e))
            out.push_back(std::move(e));
    }
    ::closedir(dir);
    return out;
}

namespace {

// Null unless the application runs on the xcb platform plugin (not under
// Wayland, offscreen, or in a process without a GUI application).
xcb_connection_t* x11Connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t existingAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// One 32-bit value of a window property; false when the window lacks it.
bool cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                      std::uint32_t& value)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    const bool ok = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
    if (ok)
        std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    free(reply);
    return ok;
}

xcb_window_t focusedWindow(xcb_connection_t* connection, xcb_window_t root)
{
    // A window manager names the active top-level window; without one, the
    // window holding the input focus is the foreground.
    const xcb_atom_t active = existingAtom(connection, "_NET_ACTIVE_WINDOW");
    std::uint32_t window = 0;
    if (active != XCB_ATOM_NONE && cardinalProperty(connection, root, active, XCB_ATOM_WINDOW, window) && window != 0)
        return window;
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    xcb_window_t focused = focus ? focus->focus : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    free(focus);
    if (focused == XCB_INPUT_FOCUS_POINTER_ROOT)
        focused = XCB_WINDOW_NONE;
    return focused;
}

} // namespace

bool LinuxPlatform::foregroundProcess(ProcessEntry& process)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (screens.rem == 0)
        return false;
    const xcb_window_t root = screens.data->root;
    xcb_window_t window = focusedWindow(connection, root);
    const xcb_atom_t pidAtom = existingAtom(connection, "_NET_WM_PID");
    if (pidAtom == XCB_ATOM_NONE)
        return false;
    // The focus may rest on a child of the top-level window that names the process.
    for (int depth = 0; depth < 32 && window != XCB_WINDOW_NONE && window != root; ++depth) {
        std::uint32_t pid = 0;
        if (cardinalProperty(connection, window, pidAtom, XCB_ATOM_CARDINAL, pid) && pid != 0)
            return readProcess(pid, process);
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree)
            return false;
        window = tree->parent;
        free(tree);
    }
    return false;
}

std::int64_t LinuxPlatform::uptimeMs()
{
    // CLOCK_MONOTONIC stops during a suspend; CLOCK_BOOTTIME does not.
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return Platform::uptimeMs();
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Capabilities LinuxPlatform::capabilities() const
{
    Capabilities caps;
    caps.keyboardGrab = x11Connection() != nullptr;
    return caps;
}

KeyboardGrabResult LinuxPlatform::grabKeyboard(WindowHandle window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return KeyboardGrabResult::Unavailable;
    if (window == 0)
        return KeyboardGrabResult::NotViewable;
    // owner_events: key events meant for this client's own windows (a dialog
    // over the exam window) still go to them; everything else comes to `window`.
    const xcb_grab_keyboard_cookie_t cookie = xcb_grab_keyboard(
        connection, 1, static_cast<xcb_window_t>(window), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = nullptr;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, cookie, &error);
    KeyboardGrabResult result = KeyboardGrabResult::Failed;
    if (reply) {
        switch (reply->status) {
        case XCB_GRAB_STATUS_SUCCESS:
            result = KeyboardGrabResult::Grabbed;
            break;
        case XCB_GRAB_STATUS_ALREADY_GRABBED:
        case XCB_GRAB_STATUS_FROZEN:
            result = KeyboardGrabResult::AlreadyGrabbed;
            break;
        case XCB_GRAB_STATUS_NOT_VIEWABLE:
            result = KeyboardGrabResult::NotViewable;
            break;
        default:
            break;
        }
    }
    free(reply);
    free(error);
    return result;
}

void LinuxPlatform::releaseKeyboard()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    // Checked, so the server has processed the release before this returns:
    // keys typed right after must already go to their usual window.
    const xcb_void_cookie_t cookie = xcb_ungrab_keyboard_checked(connection, XCB_CURRENT_TIME);
    free(xcb_request_check(connection, cookie));
}

std::vector<std::string> LinuxPlatform::loadedModules()
{
    std::vector<std::string> out;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        // Only shared objects: the executable, data files and fonts are mapped too.
        if (path.find(".so") == std::string::npos)
            continue;
        if (std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(path);
    }
    return out;
}

CheckResult LinuxPlatform::virtualMachineCheck()
{
    return assessVirtualMachine(LinuxIntegrityReader().virtualMachineFacts());
}

CheckResult LinuxPlatform::remoteSessionCheck()
{
    return assessRemoteSession(LinuxIntegrityReader().remoteSessionFacts());
}

std::unique_ptr<Platform> createNativePlatform()
{
    return std::make_unique<LinuxPlatform>();
}

} // namespace veltra::platform
