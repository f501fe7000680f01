#pragma once

#include "ToolServices.h"

#include <span>
#include <string>

namespace orvanta {

/// `status [--json]`, given the words after "status".
int runStatusCommand(std::span<const std::string> words, ToolServices& services);

/// `lease acquire|release|list ...`, given the words after "lease".
int runLeaseCommand(std::span<const std::string> words, ToolServices& services);

} // namespace orvanta
