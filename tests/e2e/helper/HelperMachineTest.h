#pragma once

#include "HelperNamespace.h"
#include "TestProcess.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

/// A test of the helper run in a private machine of its own (see enterPrivateMachine()), reset
/// before each test, with the admitted test client installed; it starts helpers whose logs go
/// to files of their own and talks to clients one line at a time.
class HelperMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason = enterPrivateMachine();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        resetMachine();
        client = installClient("closedlid-test-client");
    }

    /// Starts a helper (the build's, or a copy at `program`) whose log goes to a file of its
    /// own.
    void start(const std::string& program = "") { startWrapped({}, program); }

    /// Starts the helper through `wrapper` (a program and its arguments, e.g. setpriv ... --).
    void startWrapped(const std::vector<std::string>& wrapper, const std::string& program = "") {
        errorFile = testRoot + "/helper-" + std::to_string(runs++) + ".err";
        helper = startHelper(errorFile, program, wrapper);
        ASSERT_TRUE(helper) << readFile(errorFile);
    }

    /// The lines of the running helper's log.
    std::vector<std::string> log() const { return logTexts(errorFile, helper->pid()); }

    /// Sends `command` to `peer` and reads its one-line answer.
    static std::string call(TestProcess& peer, const std::string& command) {
        peer.write(command + "\n");
        return peer.readLine(std::chrono::seconds(20)).value_or("no answer");
    }

    std::string client;
    std::string errorFile;
    std::unique_ptr<TestProcess> helper;
    int runs = 0;
};

} // namespace orvanta::test
