#pragma once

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
};

// The implementation the process uses; created on first use.
Platform& current();

// Tests swap in their own implementation; pass nullptr to go back to the native one.
void setCurrentForTesting(Platform* platform);

// Implemented once per operating system (win/ or linux/), chosen by the build.
std::unique_ptr<Platform> createNativePlatform();

} // namespace veltra::platform
