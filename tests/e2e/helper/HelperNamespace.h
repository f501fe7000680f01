#pragma once

#include "TestProcess.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

/// Where the tests keep their own files inside the private /run.
inline const std::string testRoot = "/run/orvanta-test";
inline const std::string socketPath = "/run/orvanta/com.kestrova.orvanta.closedlid-helper";
inline const std::string recordPath = "/var/lib/orvanta/ClosedLid/restore-sleep";
inline constexpr uid_t nobody = 65534;

/// Puts this process into a private mount namespace (once; it lasts for the process) where
/// /run and /var/lib are its own. Returns why that is impossible, or empty on success.
std::string enterPrivateMachine();

/// Fresh, empty /run and /var/lib, and a fake machine on mains power with an internal battery
/// at 80 % and no thermal zones. Call with no helper running.
void resetMachine();
void setMainsOnline(bool online);

/// The sleep setting as the pmset stand-in reports it.
bool sleepDisabled();
bool recordExists();

/// A root-owned copy (mode 0755) of a test client under testRoot, or owned by `owner` and with
/// `mode`; each owner and mode gets a file of its own.
std::string installClient(const std::string& name, uid_t owner = 0, mode_t mode = 0755);
/// The same for a program of the build (bin/), under testRoot/bin/<name>.
std::string installProgram(const std::string& source, const std::string& name);

/// Starts the helper (the build's, or the copy at `program`) with its standard error in
/// `errorFile` and waits until it accepts connections and catches its stop signals (null when
/// it did not within a few seconds). With a `wrapper` (a program and its arguments, e.g.
/// setpriv ... --), that program execs the helper.
std::unique_ptr<TestProcess> startHelper(const std::string& errorFile,
                                         const std::string& program = "",
                                         const std::vector<std::string>& wrapper = {});

/// The text of each line of the helper's log, checked against its line format and process id;
/// a line that does not have that form comes back as "malformed: " and the line.
std::vector<std::string> logTexts(const std::string& errorFile, pid_t pid);

std::string readFile(const std::string& path);

} // namespace orvanta::test
