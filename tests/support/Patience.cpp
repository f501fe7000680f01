#include "Patience.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace orvanta::test {
namespace {

constexpr const char* overrideVariable = "ORVANTA_TEST_PATIENCE";
// The machine on which the written bounds were chosen, and the most that any wait is
// stretched: beyond that a wait is a hang, and ctest's own limit ends the test first.
constexpr double quietCores = 8;
constexpr double mostPatience = 8;

double fromEnvironment(const char* text) {
    errno = 0;
    char* end = nullptr;
    double factor = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(factor) || factor < 1) {
        throw std::invalid_argument(std::string(overrideVariable) +
                                    " must be a number of at least 1, not \"" + text + "\"");
    }
    return factor;
}

} // namespace

double patienceFactor() {
    if (const char* text = std::getenv(overrideVariable); text != nullptr && *text != '\0') {
        return fromEnvironment(text);
    }
    // The cores this process may use (taskset narrows them), and the work waiting for all of
    // the machine's cores: both slow down the programs under test and the systems they boot.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    double cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    double online = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    double load = 0;
    if (getloadavg(&load, 1) != 1) {
        load = 0;
    }
    return patienceFor(cores, online, load);
}

double patienceFor(double cores, double onlineCores, double load) {
    double factor = std::max(1.0, quietCores / std::max(1.0, cores)) *
                    std::max(1.0, load / std::max(1.0, onlineCores));
    return std::min(factor, mostPatience);
}

std::chrono::milliseconds patient(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::ceil(bound.count() * patienceFactor())));
}

} // namespace orvanta::test
