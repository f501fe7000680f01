/*
 * Prefixes each log line and flushes it to standard error.
 */
#include "AppLog.h"

#include <iostream>

namespace orvanta {

void appLog(std::string_view line) {
    std::cerr << "orvanta-app: " << line << std::endl;
}

} // namespace orvanta
