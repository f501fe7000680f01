#pragma once

#include "OutputSink.h"
#include "ToolServices.h"

#include <functional>
#include <string>
#include <vector>

namespace orvanta {

/// Carries out one command line (`arguments` without the program name) and returns the exit
/// status. Throws CLIError for the tool's own failures; checks are made from left to right and
/// nothing is sent to the app for a command line that fails them.
int run(const std::vector<std::string>& arguments, ToolServices& services);

/// The entry steps around `body`: its status, or for a failure "orvantactl: " + description +
/// line feed written to `standardError` in one piece and status 2 (CLIError) or 1 (anything
/// else).
int runEntry(const std::function<int()>& body, OutputSink& standardError);

} // namespace orvanta
