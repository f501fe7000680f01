// Feeds arbitrary bytes to the preferences reader, as a file that the user or any of the user's
// programs may have left in the preferences folder.

#include "platform/prefs/PreferencesFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int file = ::memfd_create("preferences", MFD_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(file, data + written, size - written);
        if (count <= 0) {
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    orvanta::readPreferencesFile("/proc/self/fd/" + std::to_string(file));
    ::close(file);
    return 0;
}
