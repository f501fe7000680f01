#pragma once

#include <filesystem>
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

private:
    pid_t pid_ = -1;
};

} // namespace orvanta::test
