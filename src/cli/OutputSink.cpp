#include "OutputSink.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace orvanta {

void FileDescriptorSink::write(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(descriptor_, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "cannot write output");
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace orvanta
