#include "LaunchEnvironment.h"

#include "platform/text/PercentEncoded.h"

#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {

namespace {

constexpr std::string_view busVariable = "DBUS_SESSION_BUS_ADDRESS=";

bool keptAsIs(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' || byte == '/' || byte == '.';
}

/// The D-Bus address of the Unix socket `socket`, every byte other than an ASCII letter, digit
/// or one of "_-/." written as %xx, so that no character of the path can end the value or add
/// another key or address.
std::string unixSocketBusAddress(const std::filesystem::path& socket) {
    return "unix:path=" + percentEncoded(socket.native(), keptAsIs, HexDigitCase::lower);
}

/// The address of `runtimeDirectory`/bus when the folder is an absolute path and that entry is a
/// socket owned by this user; none otherwise.
std::optional<std::string> standardSessionBus(std::string_view runtimeDirectory) {
    if (!runtimeDirectory.starts_with('/')) {
        return std::nullopt;
    }
    const std::filesystem::path socket = std::filesystem::path(runtimeDirectory) / "bus";
    struct stat status {};
    if (::lstat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    return unixSocketBusAddress(socket);
}

} // namespace

LaunchEnvironment::LaunchEnvironment(const std::filesystem::path& home, char** inherited) {
    texts_.push_back("HOME=" + home.string());
    bool busNamed = false;
    std::optional<std::string_view> runtimeDirectory;
    for (char** entry = inherited; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("HOME=")) {
            continue;
        }
        if (text.starts_with(busVariable)) {
            if (text.size() == busVariable.size()) {
                continue; // empty: named below, as when unset
            }
            busNamed = true;
        }
        if (text.starts_with("XDG_RUNTIME_DIR=")) {
            runtimeDirectory = text.substr(text.find('=') + 1);
        }
        texts_.emplace_back(text);
    }
    if (!busNamed && runtimeDirectory) {
        if (const auto address = standardSessionBus(*runtimeDirectory)) {
            texts_.push_back(std::string(busVariable) + *address);
        }
    }
    for (auto& text : texts_) {
        pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
}

} // namespace orvanta
