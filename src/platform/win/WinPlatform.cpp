#include "platform/win/WinPlatform.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string>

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

std::unique_ptr<Platform> createNativePlatform()
{
    return std::make_unique<WinPlatform>();
}

} // namespace veltra::platform
