#pragma once

#include "platform/Platform.h"

namespace veltra::platform {

class WinPlatform : public Platform {
public:
    std::string name() const override { return "windows"; }
    bool hardenLibrarySearchPath(const std::string& appDirUtf8) override;
    std::vector<ProcessEntry> processSnapshot() override;
};

} // namespace veltra::platform
