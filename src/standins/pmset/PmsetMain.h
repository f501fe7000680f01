#pragma once

#include <string_view>
#include <vector>

namespace orvanta {

/// The whole stand-in: `arguments` excludes argv[0]; the listing goes to standard output,
/// failures to standard error as "pmset: <why>"; returns the exit status.
int runPmset(const std::vector<std::string_view>& arguments);

} // namespace orvanta
