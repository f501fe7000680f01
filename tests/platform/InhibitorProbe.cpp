// Drives the system's sleep inhibitor by hand or from a system test, one command a line on
// standard input, one answer a line on standard output:
//   hold WHY          -> "held" or "not held: REASON"
//   hold-display WHY  -> the same, keeping the display on as well
//   release           -> "released"
//   state             -> "held" or "not held"
// and "lost" whenever the inhibitor reports its lock lost. Standard error gets the time that
// each hold took, "hold took N us".
#include "SleepInhibitor.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <istream>
#include <string>
#include <unistd.h>

namespace {

class Probe {
public:
    explicit Probe(asio::io_context& context)
        : context_(context), input_(context, dup(STDIN_FILENO)),
          inhibitor_(orvanta::makeSystemSleepInhibitor(context, [] { say("lost"); })) {}

    void readNext() {
        asio::async_read_until(input_, buffer_, '\n', [this](std::error_code error, std::size_t) {
            std::istream lines(&buffer_);
            std::string line;
            // The bus connections keep the loop busy, so the end of the commands ends it.
            if (error || !std::getline(lines, line) || !perform(line))
                context_.stop();
            else
                readNext();
        });
    }

private:
    static void say(const std::string& line) { std::cout << line << std::endl; }

    bool perform(const std::string& line) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "hold" || command == "hold-display") {
            const auto started = std::chrono::steady_clock::now();
            const auto refusal = inhibitor_->hold(argument, command == "hold-display");
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started);
            std::cerr << "hold took " << took.count() << " us" << std::endl;
            say(refusal ? "not held: " + *refusal : "held");
        } else if (command == "release") {
            inhibitor_->release();
            say("released");
        } else if (command == "state") {
            say(inhibitor_->sleepLockHeld() ? "held" : "not held");
        } else if (command == "quit") {
            return false;
        } else {
            say("unknown command: " + command);
        }
        return true;
    }

    asio::io_context& context_;
    asio::posix::stream_descriptor input_;
    asio::streambuf buffer_;
    std::unique_ptr<orvanta::SleepInhibitor> inhibitor_;
};

} // namespace

int main() {
    asio::io_context context;
    Probe probe(context);
    probe.readNext();
    context.run();
}
