#include "platform/Platform.h"

namespace veltra::platform {

namespace {
Platform* g_override = nullptr;
}

Platform& current()
{
    if (g_override)
        return *g_override;
    static const std::unique_ptr<Platform> native = createNativePlatform();
    return *native;
}

void setCurrentForTesting(Platform* platform)
{
    g_override = platform;
}

} // namespace veltra::platform
