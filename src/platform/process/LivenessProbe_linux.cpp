/*
 * Probes a process with signal 0, which delivers nothing; errno counts only once kill has failed.
 */
#include "LivenessProbe.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace orvanta {

bool SystemLivenessProbe::exists(std::int32_t processIdentifier) {
    return kill(processIdentifier, 0) == 0 || errno == EPERM;
}

std::int32_t currentProcessIdentifier() {
    return static_cast<std::int32_t>(getpid());
}

} // namespace orvanta
