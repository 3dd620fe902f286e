#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the workstation checks conclude from the facts each system can gather.
// Pure functions over plain values: the same rules judge a Windows machine
// under Wine, a Linux fixture tree and a hand-written table of real machines.
namespace veltra::platform {

// Clean: nothing found. Suspicious: a hint that real workstations also give
// (a hypervisor under the running system, an SSH login); never blocks on its
// own. Detected: evidence that only the thing itself produces.
enum class Verdict { Clean, Suspicious, Detected };

const char* verdictName(Verdict verdict); // "clean", "suspicious", "detected"

struct CheckResult {
    Verdict verdict = Verdict::Clean;
    // Short "what=value" lines saying what led to the verdict (also for a clean
    // one, so the record shows what was looked at). Never candidate content.
    std::vector<std::string> evidence;
};

struct VirtualMachineFacts {
    // Firmware strings by field ("sys_vendor", "product_name", "bios_vendor"...).
    std::vector<std::pair<std::string, std::string>> firmware;
    bool firmwareReadable = false;
    bool hypervisorBit = false;       // CPUID leaf 1 ECX bit 31, or /proc/cpuinfo's "hypervisor" flag
    std::string hypervisorVendor;     // CPUID leaf 0x40000000, or /sys/hypervisor/type
    std::vector<std::string> devices; // virtual devices or guest drivers found ("pci:15ad", "VBoxGuest.sys")
    std::string container;            // the marker of a container runtime, when any
    std::string compatibilityLayer;   // Windows programs run by another system (Wine)
};

struct RemoteSessionFacts {
    bool systemSaysRemote = false;           // Windows: GetSystemMetrics(SM_REMOTESESSION)
    std::string sessionName;                 // Windows: SESSIONNAME ("Console", "RDP-Tcp#3")
    std::string display;                     // X11: DISPLAY
    bool sshEnvironment = false;             // SSH_CONNECTION, SSH_CLIENT or SSH_TTY set
    std::string displayServer;               // the program serving our X display, when known
    std::vector<std::string> sharingServers; // screen-sharing servers running (x11vnc...)
    bool logindRemote = false;               // logind: REMOTE=1 for our session
    std::string logindService;               // logind: SERVICE= ("sshd", "xrdp", "gdm-password")
};

struct ScreenFacts {
    struct Screen {
        std::string name;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::vector<Screen> screens;
    int added = 0;   // screens that appeared during the attempt
    int removed = 0; // screens that went away during the attempt
};

struct ClipboardFacts {
    bool cleared = false; // emptied when the attempt began
    int changes = 0;      // changes seen during the attempt, the client's own clearing excluded
};

CheckResult assessVirtualMachine(const VirtualMachineFacts& facts);
CheckResult assessRemoteSession(const RemoteSessionFacts& facts);
CheckResult assessScreens(const ScreenFacts& facts);
CheckResult assessClipboard(const ClipboardFacts& facts);

// A firmware or system string made fit for a record: bytes outside printable
// ASCII become '?', white space is trimmed, at most 64 characters are kept.
// Firmware strings come in whatever encoding the maker chose.
std::string cleanFirmwareString(const std::string& raw);

// The strings of an SMBIOS table as GetSystemFirmwareTable('RSMB') returns it
// (a 8-byte header, then the structures): BIOS vendor and version (type 0),
// system maker, product and version (type 1), board maker and product
// (type 2), chassis maker (type 3), named as Linux names them under
// /sys/class/dmi/id. A damaged table yields what could be read before the damage.
std::vector<std::pair<std::string, std::string>> parseSmbios(const std::vector<std::uint8_t>& table);

// Known guest-only hypervisor vendor ids (CPUID leaf 0x40000000), as opposed to
// those a real machine also shows ("Microsoft Hv" under virtualisation-based security).
bool isGuestOnlyHypervisor(const std::string& vendor);

} // namespace veltra::platform
