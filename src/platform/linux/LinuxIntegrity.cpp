/*
 * Gathers virtual-machine and remote-session facts from files under a root directory and from an
 * environment map, and leaves the verdicts to the rules in IntegrityRules. Every file goes through
 * path(), so a fixture tree can take the place of "/" with no other change. Each read has a size
 * limit, and a file that cannot be opened leaves its fact at the default. Strings taken from files
 * pass through cleanFirmwareString before they are stored or compared.
 */
#include "platform/linux/LinuxIntegrity.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

// The POSIX process environment, which processEnvironment() walks.
extern char** environ;

namespace veltra::platform {

namespace {

// Reads at most a few kilobytes: a fixture or /sys entry is tiny, and a
// hostile file must not make the check slow.
bool readSmall(const std::string& file, std::string& out, std::size_t limit = 64 * 1024)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // Reserves limit bytes, reads up to that many, then shrinks to the count actually read: a
    // 10-byte file read with limit 256 ends as 10 bytes. A longer file is cut off, not rejected.
    out.assign(limit, '\0');
    in.read(&out[0], std::streamsize(limit));
    out.resize(std::size_t(in.gcount()));
    return true;
}

std::string firstLine(const std::string& text)
{
    // With no newline, find returns npos, and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

std::vector<std::string> directoryEntries(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle)
        return out;
    while (dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            out.push_back(name);
    }
    ::closedir(handle);
    // readdir gives no set order, so sorting makes scans repeatable, including which process is
    // found first as the display server.
    std::sort(out.begin(), out.end());
    return out;
}

bool allDigits(const std::string& text)
{
    // An empty name is not a number; the unsigned char parameter keeps isdigit defined for high
    // bytes.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// PCI vendors that make only virtual hardware.
const std::pair<const char*, const char*> kVirtualPciVendors[] = {
    {"0x15ad", "VMware"}, {"0x80ee", "VirtualBox"}, {"0x1af4", "virtio"}, {"0x1ab8", "Parallels"}, {"0x5853", "Xen"},
};

const char* const kFirmwareFields[] = {"sys_vendor", "product_name", "product_version", "board_vendor",
                                       "board_name", "bios_vendor",  "bios_version",    "chassis_vendor"};

// Programs that lend the local screen to someone elsewhere.
const char* const kSharingServers[] = {"x11vnc", "vino-server", "krfb", "wayvnc", "xrdp", "Xvnc", "Xtigervnc"};

} // namespace

LinuxIntegrityReader::LinuxIntegrityReader() : LinuxIntegrityReader("/", processEnvironment()) {}

LinuxIntegrityReader::LinuxIntegrityReader(std::string root, std::map<std::string, std::string> environment)
    : m_root(std::move(root)), m_environment(std::move(environment))
{
    // Adds a trailing slash, so root "fixture" with "proc" gives "fixture/proc"; an empty root
    // becomes "/".
    if (m_root.empty() || m_root.back() != '/')
        m_root += '/';
}

std::map<std::string, std::string> LinuxIntegrityReader::processEnvironment()
{
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string pair = *entry;
        const auto equals = pair.find('=');
        // Entries without '=' are skipped; when a name repeats, emplace keeps the first value.
        if (equals != std::string::npos)
            out.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return out;
}

std::string LinuxIntegrityReader::path(const std::string& relative) const
{
    return m_root + relative;
}

VirtualMachineFacts LinuxIntegrityReader::virtualMachineFacts() const
{
    VirtualMachineFacts facts;
    for (const char* field : kFirmwareFields) {
        std::string value;
        if (!readSmall(path("sys/class/dmi/id/") + field, value, 256))
            continue;
        // Set as soon as any field file opens, even if every value cleans to empty, so the rules
        // can tell an unreadable table from a blank one.
        facts.firmwareReadable = true;
        value = cleanFirmwareString(firstLine(value));
        if (!value.empty())
            facts.firmware.emplace_back(field, value);
    }

    std::string cpuinfo;
    if (readSmall(path("proc/cpuinfo"), cpuinfo, 1024 * 1024)) {
        std::istringstream lines(cpuinfo);
        std::string line;
        // Stops after the first flags line that holds "hypervisor"; each CPU has its own flags
        // line, so the later ones are not read.
        while (!facts.hypervisorBit && std::getline(lines, line)) {
            if (line.rfind("flags", 0) != 0)
                continue;
            // Only the text after the colon is split into flags; a line without a colon is split
            // whole.
            std::istringstream flags(line.substr(line.find(':') == std::string::npos ? 0 : line.find(':') + 1));
            std::string flag;
            while (flags >> flag)
                facts.hypervisorBit = facts.hypervisorBit || flag == "hypervisor";
        }
    }

    std::string hypervisor;
    if (readSmall(path("sys/hypervisor/type"), hypervisor, 256))
        facts.hypervisorVendor = cleanFirmwareString(firstLine(hypervisor));

    for (const std::string& device : directoryEntries(path("sys/bus/pci/devices"))) {
        std::string vendor;
        if (!readSmall(path("sys/bus/pci/devices/") + device + "/vendor", vendor, 64))
            continue;
        vendor = cleanFirmwareString(firstLine(vendor));
        for (const auto& [id, maker] : kVirtualPciVendors) {
            // id + 2 skips the "0x", so vendor "0x15ad" is recorded as "pci:15ad VMware"; the find
            // keeps one entry per maker, however many of its devices appear.
            const std::string found = std::string("pci:") + (id + 2) + " " + maker;
            if (vendor == id && std::find(facts.devices.begin(), facts.devices.end(), found) == facts.devices.end())
                facts.devices.push_back(found);
        }
    }

    std::string marker;
    // Only whether the marker file opens matters, not its content; Docker's marker is checked
    // first.
    if (readSmall(path(".dockerenv"), marker, 16))
        facts.container = "docker";
    else if (readSmall(path("run/.containerenv"), marker, 16))
        facts.container = "podman";
    return facts;
}

RemoteSessionFacts LinuxIntegrityReader::remoteSessionFacts() const
{
    RemoteSessionFacts facts;
    const auto env = [this](const char* name) {
        const auto it = m_environment.find(name);
        return it == m_environment.end() ? std::string() : it->second;
    };
    facts.display = env("DISPLAY");
    facts.sshEnvironment = !env("SSH_CONNECTION").empty() || !env("SSH_CLIENT").empty() || !env("SSH_TTY").empty();

    // What `loginctl show-session` reports comes from the record logind keeps
    // per session; reading it needs neither the program nor a bus connection.
    const std::string session = env("XDG_SESSION_ID");
    // Only alphanumeric ids are used, so the id can never carry '/' or ".." into the file path.
    if (!session.empty() &&
        std::all_of(session.begin(), session.end(), [](unsigned char c) { return std::isalnum(c); })) {
        std::string record;
        if (readSmall(path("run/systemd/sessions/") + session, record)) {
            std::istringstream lines(record);
            std::string line;
            while (std::getline(lines, line)) {
                if (line == "REMOTE=1")
                    facts.logindRemote = true;
                else if (line.rfind("SERVICE=", 0) == 0)
                    facts.logindService = cleanFirmwareString(line.substr(8));
            }
        }
    }

    // ":N" or ":N.S" is served by the local process whose arguments name ":N".
    std::string displayArg;
    // ":1.0" gives ":1", while a form like "host:10.0" leaves displayArg empty and skips the
    // display-server search.
    if (facts.display.size() > 1 && facts.display.front() == ':')
        displayArg = facts.display.substr(0, facts.display.find('.'));
    for (const std::string& pid : directoryEntries(path("proc"))) {
        if (!allDigits(pid))
            continue;
        std::string comm;
        if (!readSmall(path("proc/") + pid + "/comm", comm, 64))
            continue;
        comm = cleanFirmwareString(firstLine(comm));
        // Each sharing server is listed once, however many processes run it.
        if (std::find(std::begin(kSharingServers), std::end(kSharingServers), comm) != std::end(kSharingServers) &&
            std::find(facts.sharingServers.begin(), facts.sharingServers.end(), comm) == facts.sharingServers.end())
            facts.sharingServers.push_back(comm);
        // Only processes whose name starts with 'X' are examined as display servers, and the
        // search ends at the first match.
        if (displayArg.empty() || !facts.displayServer.empty() || comm.empty() || comm.front() != 'X')
            continue;
        std::string cmdline;
        if (!readSmall(path("proc/") + pid + "/cmdline", cmdline, 4096))
            continue;
        std::istringstream args(cmdline);
        std::string arg;
        // Arguments in cmdline are separated by NUL bytes; a whole argument must equal displayArg,
        // so ":1" does not match ":10".
        while (std::getline(args, arg, '\0')) {
            if (arg == displayArg) {
                facts.displayServer = comm;
                break;
            }
        }
    }
    // The server of our own display is judged as such, not as a second sharer.
    facts.sharingServers.erase(
        std::remove(facts.sharingServers.begin(), facts.sharingServers.end(), facts.displayServer),
        facts.sharingServers.end());
    return facts;
}

} // namespace veltra::platform
