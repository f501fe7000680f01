#include "LocalSocketAddress.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

namespace orvanta {

sockaddr_un localSocketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // A path cut to fit would name another socket, so one that does not fit is refused.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        throw std::length_error("the socket path " + text + " is too long");
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

sockaddr_un localSocketAddress(const std::filesystem::path& path, int folderDescriptor) {
    if (path.native().size() < sizeof(sockaddr_un::sun_path)) {
        return localSocketAddress(path);
    }
    return localSocketAddress("/proc/self/fd/" + std::to_string(folderDescriptor) + "/" +
                              path.filename().native());
}

} // namespace orvanta
