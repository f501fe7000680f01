#pragma once

#include "ToolServices.h"

namespace orvanta {

/// After a wake lease was acquired: when the app says the machine is not kept awake, one
/// warning line on standard error ("orvantactl: warning: the machine may still sleep: ..."), so
/// that a lease that holds nothing never passes for one that does. The command goes on.
void warnWhenNotKeptAwake(ToolServices& services);

} // namespace orvanta
