#include "OutputSink.h"

#include "platform/base/SystemError.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace orvanta {

void FileDescriptorSink::write(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(descriptor_, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemError("cannot write output", errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace orvanta
