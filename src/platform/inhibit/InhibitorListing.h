#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta {

/// One row of logind's ListInhibitors.
struct InhibitorEntry {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
};

/// Whether `entries` hold the block lock on `what` that process `pid` took as "Orvanta" for
/// `why`: after a restart, logind lists the locks it carried over.
bool listsOurSleepLock(const std::vector<InhibitorEntry>& entries, const std::string& what,
                       const std::string& why, std::uint32_t pid);

} // namespace orvanta
