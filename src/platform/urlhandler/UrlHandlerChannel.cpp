#include "UrlHandlerChannel.h"

#include "platform/prefs/PreferencesFile.h"

#include <cstring>
#include <stdexcept>
#include <sys/socket.h>

namespace orvanta {

std::filesystem::path urlHandlerSocketPath() {
    return userHomeDirectory() / "Library" / "Application Support" / "Orvanta" /
           "url-handler.socket";
}

std::string urlFrame(std::string_view url) {
    if (url.size() > maximumUrlLength) {
        throw std::length_error("the URL is longer than " + std::to_string(maximumUrlLength) +
                                " bytes");
    }
    const auto length = static_cast<std::uint32_t>(url.size());
    std::string frame;
    for (int shift = 0; shift < 32; shift += 8) {
        frame += static_cast<char>((length >> shift) & 0xff);
    }
    frame += url;
    return frame;
}

sockaddr_un unixSocketAddressIn(int folderDescriptor, const std::filesystem::path& folder,
                                std::string_view name) {
    const std::filesystem::path direct = folder / name;
    if (direct.native().size() < sizeof(sockaddr_un::sun_path)) {
        return unixSocketAddress(direct);
    }
    return unixSocketAddress("/proc/self/fd/" + std::to_string(folderDescriptor) + "/" +
                             std::string(name));
}

sockaddr_un unixSocketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) {
        throw std::length_error("the socket path " + text + " is too long");
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

} // namespace orvanta
