#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>

namespace orvanta::test {

/// bin/orvanta-app running in the background with HOME set to `home`, ready once its socket
/// exists; stopped with SIGTERM when the object goes away.
class RunningApp {
public:
    explicit RunningApp(const std::filesystem::path& home);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    pid_t processIdentifier() const { return pid_; }

    /// Variables that leave the app and the opener in `home` no system or session bus and no
    /// user manager, so that nothing here takes a lock on this machine.
    static std::map<std::string, std::string>
    isolatedEnvironment(const std::filesystem::path& home);

private:
    pid_t pid_ = -1;
};

} // namespace orvanta::test
