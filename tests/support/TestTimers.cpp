// Linked into every test program (not into the client): CTest sets
// VELTRA_TEST_NO_TIMERS so that tests drive the offline queue's replays
// themselves. The shipped client reads no such variable.
#include "net/NetworkManager.h"

#include <QtGlobal>

namespace {

[[maybe_unused]] const bool kReplayTimerSwitched = [] {
    if (qEnvironmentVariableIsSet("VELTRA_TEST_NO_TIMERS"))
        NetworkManager::setReplayTimerEnabledForTesting(false);
    return true;
}();

} // namespace
