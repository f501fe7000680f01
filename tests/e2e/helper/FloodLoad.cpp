/*
 * Starts the churning clients first and the single holder after them, then asks the holder over
 * its pipes how many connections are left.
 */
#include "FloodLoad.h"

#include "HelperNamespace.h"

#include <chrono>

namespace orvanta::test {

FloodLoad::FloodLoad(const Options& options) {
    std::string churner = installClient("closedlid-flood-client-no-note");
    std::string holder = installClient("closedlid-flood-client");
    TestProcess::Options churnAs;
    churnAs.uid = options.churnUser;
    churnAs.pipeOutput = false;
    for (int i = 0; i < options.churners; ++i) {
        churners_.push_back(std::make_unique<TestProcess>(
            churner, std::vector<std::string>{churner, "churn"}, churnAs));
    }
    TestProcess::Options holdAs;
    holdAs.uid = options.holdUser;
    holder_ = std::make_unique<TestProcess>(
        holder, std::vector<std::string>{holder, "hold", std::to_string(options.held)}, holdAs);
}

// The holder answers each line it reads with "open N", so "open 300" gives 300. A failed write, 20
// seconds without a line or another answer gives none.
std::optional<int> FloodLoad::heldOpen() {
    try {
        holder_->write("count\n");
    } catch (...) {
        return std::nullopt;
    }
    auto line = holder_->readLine(std::chrono::seconds(20));
    if (!line || line->rfind("open ", 0) != 0) {
        return std::nullopt;
    }
    return std::stoi(line->substr(5));
}

} // namespace orvanta::test
