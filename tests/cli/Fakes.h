#pragma once

#include "cli/CLIError.h"
#include "cli/OutputSink.h"
#include "cli/Reports.h"
#include "cli/RequestChannel.h"
#include "cli/ToolServices.h"
#include "platform/base/WallClock.h"
#include "platform/prefs/PreferencesStore.h"
#include "platform/process/LivenessProbe.h"
#include "platform/process/ProcessLauncher.h"

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::test {

/// Collects everything written, in order.
class CollectingSink final : public OutputSink {
public:
    void write(std::string_view piece) override {
        text += piece;
        ++writes;
    }
    std::string text;
    int writes = 0;
};

/// Records every request; answers each from `answers` in turn (a receipt, or a failure to
/// throw), and with a plain success when none is left.
class FakeChannel final : public RequestChannel {
public:
    struct Request {
        std::string host;
        std::vector<QueryItem> query;
        bool operator==(const Request&) const = default;
    };
    using Answer = std::function<CommandReceipt()>;

    CommandReceipt send(const std::string& host, const std::vector<QueryItem>& query) override {
        requestsSent.push_back({host, query});
        if (answers.empty()) {
            return CommandReceipt{"ID", true, "Done.", std::nullopt};
        }
        Answer answer = std::move(answers.front());
        answers.pop_front();
        return answer();
    }

    static Answer receipt(std::string message, std::optional<std::string> value = std::nullopt) {
        return [=] { return CommandReceipt{"ID", true, message, value}; };
    }
    static Answer failure(CLIError error) {
        return [=]() -> CommandReceipt { throw error; };
    }

    std::vector<Request> requestsSent;
    std::deque<Answer> answers;
};

class FakeReports final : public Reports {
public:
    void printStatus(bool json) override { calls.push_back(json ? "status json" : "status"); }
    void printLeases(bool json) override { calls.push_back(json ? "leases json" : "leases"); }
    std::optional<std::string> sleepWarning() override {
        calls.push_back("sleep warning");
        return warning;
    }
    std::vector<std::string> calls;
    /// What sleepWarning() answers.
    std::optional<std::string> warning;
};

/// Records each program run; `onRun` decides the outcome (a clean exit by default).
class FakeLauncher final : public ProcessLauncher {
public:
    struct Run {
        std::string program;
        std::vector<std::string> arguments;
        bool operator==(const Run&) const = default;
    };
    ChildTermination run(const std::string& program,
                         const std::vector<std::string>& arguments) override {
        programsRan.push_back({program, arguments});
        return onRun ? onRun(program, arguments) : ChildTermination{};
    }
    std::vector<Run> programsRan;
    std::function<ChildTermination(const std::string&, const std::vector<std::string>&)> onRun;
};

/// A preferences store held in memory; `onSynchronize` runs at every synchronise so that a
/// test can play the app writing between two reads.
class FakeStore final : public PreferencesStore {
public:
    void synchronize(std::string_view domain) override {
        synchronizedDomains.emplace_back(domain);
        if (onSynchronize) {
            onSynchronize();
        }
    }
    std::optional<PreferenceValue> copyValue(std::string_view key,
                                             std::string_view domain) override {
        auto found = values.find(std::string(domain) + "/" + std::string(key));
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    void setData(std::string_view key, std::string bytes,
                 std::string_view domain = "com.kestrova.orvanta") {
        values[std::string(domain) + "/" + std::string(key)] = {PreferenceValue::Type::data,
                                                                std::move(bytes)};
    }
    void setString(std::string_view key, std::string text) {
        values["com.kestrova.orvanta/" + std::string(key)] = {PreferenceValue::Type::string,
                                                              std::move(text)};
    }

    std::map<std::string, PreferenceValue> values;
    std::vector<std::string> synchronizedDomains;
    std::function<void()> onSynchronize;
};

/// A clock that stands still until a test moves it; sleeping moves it by the pause. Time is
/// kept in whole microseconds so that a hundred pauses of 0.05 s add up to exactly 5 s.
class FakeClock final : public WallClock {
public:
    explicit FakeClock(double start = 760000000.0) : start_(start) {}
    double now() override { return start_ + static_cast<double>(elapsed_) / 1e6; }
    void sleep(double seconds) override {
        pauses.push_back(seconds);
        advance(seconds);
    }
    void advance(double seconds) { elapsed_ += std::llround(seconds * 1e6); }
    std::vector<double> pauses;

private:
    double start_;
    long long elapsed_ = 0;
};

/// Processes in `alive` exist; every probed identifier is recorded.
class FakeProbe final : public LivenessProbe {
public:
    bool exists(std::int32_t processIdentifier) override {
        probed.push_back(processIdentifier);
        return alive.count(processIdentifier) > 0;
    }
    std::set<std::int32_t> alive;
    std::vector<std::int32_t> probed;
};

/// A complete set of substitutes for the commands.
struct FakeTool {
    FakeChannel channel;
    FakeReports reports;
    CollectingSink out;
    CollectingSink err;
    FakeLauncher launcher;
    ToolServices services{channel, reports, out, err, launcher, 4242};
};

} // namespace orvanta::test
