#include "HelperDaemon.h"

#include "HandOverNote.h"
#include "PowerPermits.h"
#include "StopSignals.h"
#include "SystemBackend.h"
#include "platform/base/UptimeClock.h"
#include "platform/service/SystemLog.h"
#include "protocol/HelperService.h"

#include <asio/executor_work_guard.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orvanta {
namespace {

constexpr std::string_view programName = "OrvantaClosedLidHelper";

Helper::Dependencies systemDependencies(std::shared_ptr<ClosedLidBackend> backend) {
    Helper::Dependencies dependencies;
    dependencies.backend = std::move(backend);
    dependencies.powerPermits = [](bool onlyOnPower, std::int64_t batteryLimit) {
        return powerPermits(onlyOnPower, batteryLimit);
    };
    dependencies.now = systemUptime;
    dependencies.log = helperLog;
    // Leaves from the policy queue while other threads still run, so no destructor may race
    // with them; the log writes are unbuffered already.
    dependencies.exit = [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    };
    dependencies.noteHandOver = [] { writeHandOverNote(SystemBackend::recoveryDirectory()); };
    dependencies.takeHandOver = [] { return takeHandOverNote(SystemBackend::recoveryDirectory()); };
    return dependencies;
}

} // namespace

void helperLog(std::string_view text) {
    systemLog(programName, text);
}

HelperDaemon::HelperDaemon(std::shared_ptr<ClosedLidBackend> backend)
    : helper_(Helper::create(queue_, systemDependencies(std::move(backend)))) {
    listener_ = std::make_unique<ServiceListener>(ClosedLidConstants::socketFolder,
                                                  ClosedLidConstants::service, helper_);
    listener_->resume();
    signals_ = installStopSignals(helper_);
    handOverSignal_ = installHandOverSignal(helper_);
}

int HelperDaemon::run() {
    std::thread policy([this] {
        auto work = asio::make_work_guard(queue_);
        while (!queue_.stopped()) {
            try {
                queue_.run();
            } catch (...) {
                // Every unit of work catches its own failures; this only keeps the queue alive.
            }
        }
    });
    policy.join();
    return 0;
}

} // namespace orvanta
