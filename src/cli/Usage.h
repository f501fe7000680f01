#pragma once

#include <string_view>

namespace orvanta {

/// The tool's usage text, without a final line feed.
inline constexpr std::string_view usage =
    "Usage:\n"
    "  orvantactl start [--minutes 1...1440 | --indefinite] [--profile PROFILE] [--display "
    "on|off]\n"
    "  orvantactl stop\n"
    "  orvantactl toggle\n"
    "  orvantactl extend MINUTES\n"
    "  orvantactl status [--json]\n"
    "  orvantactl lease acquire --name NAME [--ttl 24h]\n"
    "  orvantactl lease release ID\n"
    "  orvantactl lease list [--json]\n"
    "  orvantactl run [--name NAME] [--ttl 24h] -- COMMAND [ARGUMENTS...]\n"
    "  orvantactl open\n"
    "\n"
    "Profiles: custom, presentation, download, work";

} // namespace orvanta
