#pragma once

#include "platform/IntegrityRules.h"

#include <map>
#include <string>

namespace veltra::platform {

// Gathers the facts of the virtual-machine and remote-session checks from the
// files Linux exposes (/sys/class/dmi/id, /proc/cpuinfo, PCI vendor ids,
// logind's session records, /proc/<pid>) under a root directory, and from an
// environment. The product reads "/" and its own environment; tests hand in a
// fixture tree of a real machine.
class LinuxIntegrityReader {
public:
    LinuxIntegrityReader();
    LinuxIntegrityReader(std::string root, std::map<std::string, std::string> environment);

    VirtualMachineFacts virtualMachineFacts() const;
    RemoteSessionFacts remoteSessionFacts() const;

    static std::map<std::string, std::string> processEnvironment();

private:
    std::string path(const std::string& relative) const;

    std::string m_root;
    std::map<std::string, std::string> m_environment;
};

} // namespace veltra::platform
