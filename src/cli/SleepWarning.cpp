#include "SleepWarning.h"

namespace orvanta {

void warnWhenNotKeptAwake(ToolServices& services) {
    // The app publishes its status with the receipt, once its inhibitor has answered.
    if (const auto warning = services.reports.sleepWarning()) {
        services.err.write("orvantactl: warning: " + *warning + "\n");
    }
}

} // namespace orvanta
