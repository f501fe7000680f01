/*
 * Writes a configuration file, starts dbus-daemon on it and blocks until the daemon's first output
 * line shows that clients can connect. The constructor either leaves a running child in pid_ or
 * throws with none left behind. Ending the child goes through stop, which the destructor calls
 * too.
 */
#include "PrivateBus.h"

#include "platform/text/PercentEncoded.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvanta::test {

namespace {

// Commas, semicolons, equals and percent signs have a meaning in a bus address, so they are not in
// this list. The ASCII ranges keep the answer independent of the locale.
bool plainInAddress(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' || byte == '/' || byte == '.';
}

} // namespace

PrivateBus::PrivateBus(const std::filesystem::path& folder) {
    const auto config = folder / "bus.conf";
    // Escaped, so that the folder may have any name, even one whose characters mean something
    // in an address (and in the configuration's XML).
    const std::string socketAddress =
        "unix:path=" +
        percentEncoded((folder / "bus").native(), plainInAddress, HexDigitCase::lower);
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/"
                             "busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>"
                          << socketAddress
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    int ready[2];
    // Close-on-exec keeps both ends out of child processes; the copy that dup2 makes on standard
    // output does not carry the flag, so the daemon keeps just that one.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    std::string configArgument = "--config-file=" + config.string();
    std::vector<char*> argv{
        const_cast<char*>("dbus-daemon"),       configArgument.data(),
        const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
        const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the read loop: with it open, a daemon that exits
    // without printing would never bring end of file and the loop would hang.
    close(ready[1]);
    // posix_spawnp returns its error number instead of setting errno, hence spawned in the
    // exception.
    if (spawned != 0) {
        close(ready[0]);
        pid_ = -1;
        throw std::system_error(spawned, std::generic_category(), "posix_spawnp dbus-daemon");
    }
    // The daemon prints its address once it listens.
    std::string printed;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
        printed += c;
    }
    close(ready[0]);
    // End of file came before any address. The destructor does not run when a constructor throws,
    // so the child is reaped here.
    if (printed.empty()) {
        stop();
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = socketAddress;
}

PrivateBus::~PrivateBus() {
    stop();
}

void PrivateBus::stop() {
    // This makes a second call harmless, and keeps -1 from kill and waitpid, where it stands for
    // more than one process.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace orvanta::test
