/*
 * Calls the given function until it returns an empty string or the tries run out, printing each
 * failure as it comes and handing the last one back, with no pause between tries.
 */
#include "EnvironmentStart.h"

#include <iostream>

namespace orvanta::test {

std::string startEnvironment(const std::string& what,
                             const std::function<std::string(int start)>& start, int starts) {
    std::string failure;
    for (int attempt = 1; attempt <= starts; ++attempt) {
        failure = start(attempt);
        if (failure.empty()) {
            return failure;
        }
        std::cout << what << ": start " << attempt << " of " << starts << " failed"
                  << (attempt < starts ? ", starting it again" : "") << ": " << failure
                  << std::endl;
    }
    return failure;
}

} // namespace orvanta::test
