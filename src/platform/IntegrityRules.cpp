/*
 * Turns gathered facts about the machine and session into verdicts with readable evidence lines.
 * The virtual-machine, remote-session, screen and clipboard checks each return a CheckResult,
 * raised to Suspicious or Detected when their rules fire. Outside values pass through
 * cleanFirmwareString before they enter evidence, which limits them to printable ASCII, tabs and
 * newlines, at most 64 bytes. parseSmbios turns a raw SMBIOS table into the named firmware fields
 * that the virtual-machine check reads, and never indexes past the table's end.
 */
#include "platform/IntegrityRules.h"

#include <algorithm>
#include <cctype>

namespace veltra::platform {

namespace {

std::string lower(std::string text)
{
    // Going through unsigned char keeps std::tolower defined for bytes above 0x7f.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Any non-alphanumeric byte ends a word, so "kvm-guest 1" gives "kvm", "guest" and "1".
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

// What virtual firmware writes and no real machine's does. Makers shared with
// real hardware (Microsoft for Surface, the "SeaBIOS" payload of coreboot
// laptops, OEM placeholders such as "To be filled by O.E.M.") are not here.
const char* const kFirmwarePhrases[] = {
    "vmware",           "virtualbox",   "innotek",
    "parallels",        "hyper-v",      "virtual machine",
    "virtual platform", "amazon ec2",   "google compute engine",
    "openstack",        "digitalocean",
};
// Short markers, matched as whole words so that no model name contains them by chance.
const char* const kFirmwareWords[] = {"qemu", "kvm", "xen", "bochs", "bhyve", "domu", "droplet"};

bool firmwareMarks(const std::string& value)
{
    const std::string text = lower(value);
    // Phrases match as substrings anywhere in the text, while short markers must be a whole
    // alphanumeric run. So "xen" matches in "xen hvm" but not in "xenon".
    for (const char* phrase : kFirmwarePhrases) {
        if (text.find(phrase) != std::string::npos)
            return true;
    }
    const std::vector<std::string> parts = words(text);
    for (const char* word : kFirmwareWords) {
        if (std::find(parts.begin(), parts.end(), word) != parts.end())
            return true;
    }
    return false;
}

std::string trimmed(const std::string& text)
{
    // Only spaces, tabs, CR and LF are trimmed, and an all-whitespace string becomes empty.
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

bool startsWith(const std::string& text, const char* prefix)
{
    // rfind starting at position 0 can only find a match at the start, which makes this a prefix
    // test.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Clean:
        return "clean";
    case Verdict::Suspicious:
        return "suspicious";
    case Verdict::Detected:
        return "detected";
    }
    // Reached only for a value outside the three enumerators.
    return "clean";
}

std::string cleanFirmwareString(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // NULs are dropped rather than replaced, so the padding of fixed-size firmware fields
        // vanishes.
        if (byte == 0)
            continue;
        out += (byte >= 0x20 && byte < 0x7f) || byte == '\t' || byte == '\n' ? c : '?';
    }
    out = trimmed(out);
    // The 64-byte cap is applied after trimming.
    if (out.size() > 64)
        out.resize(64);
    return out;
}

bool isGuestOnlyHypervisor(const std::string& vendor)
{
    static const char* const kGuestOnly[] = {"KVMKVMKVM",    "Linux KVM Hv", "VMwareVMware", "VBoxVBoxVBox",
                                             "TCGTCGTCGTCG", "lrpepyh  vr",  "prl hyperv",   "bhyve bhyve",
                                             "ACRNACRNACRN", "QNXQVMBSQG"};
    // The id is compared whole after trimming, so a space-padded twelve-byte id and its trimmed
    // form match alike.
    const std::string id = trimmed(vendor);
    return std::any_of(std::begin(kGuestOnly), std::end(kGuestOnly), [&](const char* known) { return id == known; });
}

CheckResult assessVirtualMachine(const VirtualMachineFacts& facts)
{
    CheckResult result;
    bool strong = false;
    for (const auto& [field, value] : facts.firmware) {
        // A firmware value with a marker, or any reported device at all, is strong evidence and
        // makes the result Detected.
        if (firmwareMarks(value)) {
            result.evidence.push_back(field + "=" + cleanFirmwareString(value));
            strong = true;
        }
    }
    for (const std::string& device : facts.devices) {
        result.evidence.push_back("device=" + cleanFirmwareString(device));
        strong = true;
    }
    const std::string vendor = cleanFirmwareString(facts.hypervisorVendor);
    // The CPUID bit on its own only ever reaches Suspicious.
    if (facts.hypervisorBit)
        result.evidence.push_back("cpu=hypervisor");
    if (!vendor.empty()) {
        result.evidence.push_back("hypervisor=" + vendor);
        // The raw vendor is checked here, and isGuestOnlyHypervisor trims it itself. An id outside
        // its list leaves strong unchanged, so with nothing else strong the verdict is Suspicious.
        strong = strong || isGuestOnlyHypervisor(facts.hypervisorVendor);
    }
    if (!strong) {
        // Say which machine this is, so a reviewer can tell a real laptop from
        // a virtual machine whose firmware strings were disguised.
        for (const auto& [field, value] : facts.firmware) {
            if (field == "sys_vendor" || field == "product_name")
                result.evidence.push_back(field + "=" + cleanFirmwareString(value));
        }
    }
    // Unreadable firmware and a container are recorded as evidence but change no verdict.
    if (!facts.firmwareReadable)
        result.evidence.push_back("firmware=unreadable");
    if (!facts.container.empty())
        result.evidence.push_back("container=" + cleanFirmwareString(facts.container));
    // The client's lockdown sees only what the layer passes on: as doubtful as
    // a hypervisor, though not proof of one.
    if (!facts.compatibilityLayer.empty())
        result.evidence.push_back("compat_layer=" + cleanFirmwareString(facts.compatibilityLayer));

    if (strong)
        result.verdict = Verdict::Detected;
    else if (facts.hypervisorBit || !vendor.empty() || !facts.compatibilityLayer.empty())
        result.verdict = Verdict::Suspicious;
    return result;
}

CheckResult assessRemoteSession(const RemoteSessionFacts& facts)
{
    CheckResult result;
    bool detected = false;
    bool suspicious = false;
    const std::string session = cleanFirmwareString(facts.sessionName);
    if (facts.systemSaysRemote) {
        result.evidence.push_back("remote_session=1");
        detected = true;
    }
    if (!session.empty()) {
        result.evidence.push_back("session=" + session);
        const std::string name = lower(session);
        // A session name starting "rdp-" or "ica-", in any case, counts as remote.
        detected = detected || startsWith(name, "rdp-") || startsWith(name, "ica-");
    }
    if (facts.logindRemote) {
        result.evidence.push_back("logind=remote");
        detected = true;
    }
    if (!facts.logindService.empty()) {
        result.evidence.push_back("logind_service=" + cleanFirmwareString(facts.logindService));
        const std::string service = lower(facts.logindService);
        // Services containing "xrdp" or "vnc" count as remote. A service named exactly "sshd" is
        // only suspicious.
        detected = detected || service.find("xrdp") != std::string::npos || service.find("vnc") != std::string::npos;
        suspicious = suspicious || service == "sshd";
    }
    if (!facts.display.empty()) {
        const std::string display = cleanFirmwareString(facts.display);
        result.evidence.push_back("display=" + display);
        // "host:N" reaches the X server over the network (SSH forwarding gives
        // "localhost:10"); ":N" and "unix:N" are this machine's own sockets.
        const auto colon = display.rfind(':');
        // rfind takes the last colon, so "localhost:10.0" gives host "localhost" and is Detected.
        // A host part starting with "/" is a socket path and counts as local.
        const std::string host = colon == std::string::npos ? std::string() : display.substr(0, colon);
        if (!host.empty() && host != "unix" && host.front() != '/')
            detected = true;
    }
    if (!facts.displayServer.empty()) {
        const std::string server = cleanFirmwareString(facts.displayServer);
        result.evidence.push_back("x_server=" + server);
        const std::string name = lower(server);
        // A server name containing "vnc" or "rdp" is Detected; only an exact "xvfb" is Suspicious.
        if (name.find("vnc") != std::string::npos || name.find("rdp") != std::string::npos)
            detected = true;
        else if (name == "xvfb")
            suspicious = true; // a display no one sits in front of
    }
    for (const std::string& server : facts.sharingServers) {
        result.evidence.push_back("sharing=" + cleanFirmwareString(server));
        suspicious = true;
    }
    if (facts.sshEnvironment) {
        result.evidence.push_back("ssh=1");
        suspicious = true;
    }
    // Detected outranks Suspicious; with neither, the result is Clean.
    result.verdict = detected ? Verdict::Detected : suspicious ? Verdict::Suspicious : Verdict::Clean;
    return result;
}

CheckResult assessScreens(const ScreenFacts& facts)
{
    CheckResult result;
    // Mirrored outputs show the same picture: one screen for the candidate.
    std::vector<std::vector<int>> distinct;
    for (const ScreenFacts::Screen& screen : facts.screens) {
        // Screens count as the same only when position and size all match, so the same size at
        // another offset counts as a second screen.
        const std::vector<int> geometry{screen.x, screen.y, screen.width, screen.height};
        if (std::find(distinct.begin(), distinct.end(), geometry) == distinct.end())
            distinct.push_back(geometry);
        result.evidence.push_back("screen=" + cleanFirmwareString(screen.name) + " " + std::to_string(screen.width) +
                                  "x" + std::to_string(screen.height) + "+" + std::to_string(screen.x) + "+" +
                                  std::to_string(screen.y));
    }
    // The count line is put first, ahead of the per-screen lines.
    result.evidence.insert(result.evidence.begin(), "screens=" + std::to_string(distinct.size()));
    if (facts.added > 0)
        result.evidence.push_back("added=" + std::to_string(facts.added));
    if (facts.removed > 0)
        result.evidence.push_back("removed=" + std::to_string(facts.removed));
    // Example: two outputs both at 1920x1080+0+0 give screens=1, so with nothing added or removed
    // no verdict is set here.
    if (distinct.size() > 1 || facts.added > 0)
        result.verdict = Verdict::Detected;
    else if (facts.removed > 0)
        result.verdict = Verdict::Suspicious;
    return result;
}

CheckResult assessClipboard(const ClipboardFacts& facts)
{
    CheckResult result;
    result.evidence.push_back(std::string("cleared=") + (facts.cleared ? "yes" : "no"));
    result.evidence.push_back("changes=" + std::to_string(facts.changes));
    // Any observed change is Detected. With no changes, a clipboard that was not cleared is
    // Suspicious.
    if (facts.changes > 0)
        result.verdict = Verdict::Detected;
    else if (!facts.cleared)
        result.verdict = Verdict::Suspicious;
    return result;
}

std::vector<std::pair<std::string, std::string>> parseSmbios(const std::vector<std::uint8_t>& table)
{
    // Which string of which structure type Linux exposes under which name.
    struct Field {
        std::uint8_t type;
        std::uint8_t offset;
        const char* name;
    };
    // Each entry gives a structure type, the byte offset in its formatted area that holds a
    // one-based string index, and the exported name.
    static const Field kFields[] = {
        {0, 4, "bios_vendor"},     {0, 5, "bios_version"}, {1, 4, "sys_vendor"}, {1, 5, "product_name"},
        {1, 6, "product_version"}, {2, 4, "board_vendor"}, {2, 5, "board_name"}, {3, 4, "chassis_vendor"},
    };
    std::vector<std::pair<std::string, std::string>> out;
    // Bytes 4 to 7 give the table's length in little-endian order, and the structures start at
    // byte 8.
    if (table.size() < 8)
        return out;
    const std::size_t declared =
        std::size_t(table[4]) | std::size_t(table[5]) << 8 | std::size_t(table[6]) << 16 | std::size_t(table[7]) << 24;
    // A declared length beyond the buffer is clipped to the buffer.
    const std::size_t end = std::min(table.size(), 8 + declared);
    std::size_t at = 8;
    while (at + 4 <= end) {
        const std::uint8_t type = table[at];
        const std::uint8_t length = table[at + 1];
        // A formatted length under 4, or one running past the end, stops parsing. Fields already
        // collected are kept.
        if (length < 4 || at + length > end)
            break;
        // The strings follow the formatted area, each NUL-ended, the set ended by a second NUL.
        std::vector<std::string> strings;
        std::size_t p = at + length;
        // Example: bytes "AB\0CD\0\0" give strings "AB" and "CD", and the ++p below leaves p just
        // past the final NUL.
        while (p < end && table[p] != 0) {
            std::string s;
            while (p < end && table[p] != 0)
                s += char(table[p++]);
            strings.push_back(s);
            ++p;
        }
        if (strings.empty())
            ++p; // an empty string set is two NULs
        ++p;
        if (p > end)
            break; // cut short inside its strings: nothing of it can be trusted
        for (const Field& field : kFields) {
            if (field.type != type || field.offset >= length)
                continue;
            // Index 0 means the field has no string. An index beyond the string set is ignored.
            const std::uint8_t index = table[at + field.offset];
            if (index >= 1 && index <= strings.size())
                out.emplace_back(field.name, cleanFirmwareString(strings[index - 1]));
        }
        // Type 127 is the end-of-table structure.
        if (type == 127)
            break;
        at = p;
    }
    return out;
}

} // namespace veltra::platform
