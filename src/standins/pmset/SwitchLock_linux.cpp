#include "SleepSwitch.h"
#include "SwitchLock.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <thread>

namespace orvanta {

SwitchLock::SwitchLock(const std::filesystem::path& folder, uid_t owner,
                       std::chrono::steady_clock::time_point deadline)
    : folder_(folder, owner, 0700) {
    // Polled rather than waited for, so that the run stays within its own time bound; the lock
    // goes with the descriptor when the folder is closed, also when the process is killed.
    while (::flock(folder_.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw PmsetError("cannot lock " + folder.string() + ": " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            throw PmsetError("another switch of the setting is still running");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace orvanta
