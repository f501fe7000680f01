#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanta {

/// How one systemctl run ended, when it ended by itself in time.
struct SystemctlResult {
    int status = 0;
    std::string output;
};

/// Runs systemctl, the one way this stand-in asks systemd for anything. An interface so that
/// tests can hand in a substitute that records what was asked of it.
class Systemctl {
public:
    virtual ~Systemctl() = default;
    /// Runs systemctl with `arguments`; its messages go to our standard error. Throws
    /// PmsetError when it cannot be started, is ended by a signal or has not ended in time.
    virtual SystemctlResult run(const std::vector<std::string>& arguments) = 0;
};

/// The real one: `program` started with posix_spawn (no shell, no search path), each run
/// bounded by what is left until `deadline` and killed when it runs past it.
class SpawnedSystemctl final : public Systemctl {
public:
    SpawnedSystemctl(std::filesystem::path program, std::chrono::steady_clock::time_point deadline);
    SystemctlResult run(const std::vector<std::string>& arguments) override;

private:
    std::filesystem::path program_;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace orvanta
