#pragma once

namespace orvanta {

/// The whole tool on the real machine: reads the process arguments, carries out the command
/// and returns the process exit status.
int toolMain(int argc, char** argv);

} // namespace orvanta
