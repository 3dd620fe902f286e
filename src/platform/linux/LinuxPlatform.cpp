#include "platform/linux/LinuxPlatform.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <unistd.h>

namespace veltra::platform {

std::string processNameFrom(const std::string& comm, const std::string& exeTarget)
{
    // comm is cut at 15 bytes by the kernel; the executable link, when readable,
    // gives the full file name, as a process snapshot on Windows would.
    if (!exeTarget.empty()) {
        std::string target = exeTarget;
        const std::string deleted = " (deleted)";
        if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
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

} // namespace

std::vector<ProcessEntry> LinuxPlatform::processSnapshot()
{
    std::vector<ProcessEntry> out;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string pidText = entry->d_name;
        if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        const std::string base = "/proc/" + pidText;
        std::string comm;
        {
            std::ifstream in(base + "/comm");
            if (!in)
                continue; // the process ended meanwhile
            std::getline(in, comm);
        }
        std::string exe;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
        if (n > 0)
            exe.assign(buf, static_cast<size_t>(n));
        ProcessEntry e;
        e.pid = static_cast<std::uint32_t>(std::stoul(pidText));
        e.parentPid = parentPidFromStat(base + "/stat");
        e.name = processNameFrom(comm, exe);
        if (!e.name.empty())
            out.push_back(std::move(e));
    }
    ::closedir(dir);
    return out;
}

std::unique_ptr<Platform> createNativePlatform()
{
    return std::make_unique<LinuxPlatform>();
}

} // namespace veltra::platform
