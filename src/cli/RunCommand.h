#pragma once

#include "ToolServices.h"

#include <span>
#include <string>

namespace orvanta {

/// `run [--name NAME] [--ttl 24h] -- COMMAND [ARGUMENTS...]`, given the words after "run":
/// holds a wake lease while the command runs and returns the command's exit status, or 128 +
/// the signal that ended it.
int runSupervisedCommand(std::span<const std::string> words, ToolServices& services);

/// The lease name derived from a command: its last path component, a trailing slash ignored.
std::string derivedLeaseName(const std::string& command);

} // namespace orvanta
