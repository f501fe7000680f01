#include "ServiceReadiness.h"

#include <systemd/sd-daemon.h>

namespace orvanta {

void notifyServiceReady() noexcept {
    // The environment is left as it is: other threads may be reading it, and the children
    // that inherit NOTIFY_SOCKET cannot change the service's state (only the main process
    // may notify).
    sd_notify(0, "READY=1");
}

} // namespace orvanta
