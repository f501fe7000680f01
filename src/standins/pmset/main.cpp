// Stands in for the platform's power-management command: keeps the one setting that this
// system uses, whether system-wide sleep is switched off, in a root-owned file.
//
//   pmset -g                      prints the settings listing
//   pmset -a disablesleep 1|0     switches sleep off or on (root only)
//
// It runs up to four times per first lease renewal, so it stays plain and quick.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {
namespace {

constexpr const char* settingsFolder = "/var/lib/orvanta";
constexpr const char* settingsFile = "/var/lib/orvanta/power-settings";
constexpr std::string_view sleepOn = "disablesleep 0\n";
constexpr std::string_view sleepOff = "disablesleep 1\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "pmset: %s\n", message.c_str());
    return 1;
}

int usage() {
    std::fputs("usage: pmset -g | pmset -a disablesleep 0|1\n", stderr);
    return 1;
}

struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0)
            close(fd);
    }
};

/// Whether sleep is switched off; none (after a message) when the file cannot be trusted. Only
/// root can have written a regular, root-owned file that others cannot change.
std::optional<bool> readSleepDisabled() {
    std::string prefix = std::string("cannot read ") + settingsFile + ": ";
    Closer file{open(settingsFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT)
            return false;
        fail(prefix + std::strerror(errno));
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(file.fd, &status) != 0) {
        fail(prefix + std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != 0 || (status.st_mode & 0022) != 0) {
        fail(prefix + "not a regular root-owned file");
        return std::nullopt;
    }
    char buffer[64];
    std::string contents;
    for (;;) {
        ssize_t count = read(file.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            fail(prefix + std::strerror(errno));
            return std::nullopt;
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(count));
        if (contents.size() > sleepOff.size())
            break;
    }
    if (contents == sleepOff)
        return true;
    if (contents == sleepOn)
        return false;
    fail(prefix + "unexpected content");
    return std::nullopt;
}

int printSettings() {
    auto disabled = readSleepDisabled();
    if (!disabled)
        return 1;
    std::string listing = "System-wide power settings:\n";
    if (*disabled)
        listing += " SleepDisabled\t\t1\n";
    listing += "Currently in use:\n"
               " standby              1\n"
               " hibernatemode        3\n"
               " disksleep            10\n"
               " sleep                1\n"
               " displaysleep         10\n"
               " womp                 1\n";
    if (std::fputs(listing.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return fail(std::string("cannot write the listing: ") + std::strerror(errno));
    return 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

/// Replaces the settings file atomically: a private temporary file, flushed, renamed over it.
int storeSleepDisabled(bool disabled) {
    std::string prefix = std::string("cannot write ") + settingsFile + ": ";
    struct stat folder {};
    if (lstat(settingsFolder, &folder) != 0) {
        if (errno != ENOENT)
            return fail(prefix + std::strerror(errno));
        if (mkdir(settingsFolder, 0755) != 0 && errno != EEXIST)
            return fail(prefix + std::strerror(errno));
        if (chmod(settingsFolder, 0755) != 0 || lstat(settingsFolder, &folder) != 0)
            return fail(prefix + std::strerror(errno));
    }
    if (!S_ISDIR(folder.st_mode))
        return fail(prefix + settingsFolder + " is not a directory");

    std::string temporary = std::string(settingsFolder) + "/.power-settings." +
                            std::to_string(static_cast<long>(getpid()));
    // A run killed midway (the helper kills one that takes too long) leaves its file behind;
    // the name carries this process's id, so no running switch can own it now.
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return fail(prefix + std::strerror(errno));
    Closer file{
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (file.fd < 0)
        return fail(prefix + std::strerror(errno));
    if (fchmod(file.fd, 0644) != 0 || !writeAll(file.fd, disabled ? sleepOff : sleepOn) ||
        fsync(file.fd) != 0 || rename(temporary.c_str(), settingsFile) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return fail(prefix + std::strerror(error));
    }
    Closer directory{open(settingsFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd < 0 || fsync(directory.fd) != 0)
        return fail(prefix + std::strerror(errno));
    return 0;
}

int run(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "-g")
        return printSettings();
    if (argc == 4 && std::string_view(argv[1]) == "-a" &&
        std::string_view(argv[2]) == "disablesleep") {
        std::string_view value = argv[3];
        if (value != "0" && value != "1")
            return usage();
        if (geteuid() != 0)
            return fail("changing settings requires root");
        return storeSleepDisabled(value == "1");
    }
    return usage();
}

} // namespace
} // namespace orvanta

int main(int argc, char** argv) {
    return orvanta::run(argc, argv);
}
