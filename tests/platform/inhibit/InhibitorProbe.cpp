// Drives the system's sleep inhibitor by hand or from a system test, one command a line on
// standard input, one answer a line on standard output:
//   hold WHY          -> "held" or "not held: REASON", once the inhibitor has settled
//   hold-display WHY  -> the same, keeping the display on as well
//   release           -> "released"
//   state             -> "held" or "not held"
// and "lost" whenever the machine stops being kept awake without a command asking for it.
// Standard error gets the time that each hold took to settle, "hold took N us".
#include "platform/inhibit/SleepInhibitor.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <chrono>
#include <iostream>
#include <istream>
#include <string>
#include <unistd.h>

namespace {

class Probe {
public:
    explicit Probe(asio::io_context& context)
        : context_(context), input_(context, dup(STDIN_FILENO)),
          inhibitor_(orvanta::makeSystemSleepInhibitor(context, [this] { changed(); })) {}

    void readNext() {
        asio::async_read_until(input_, buffer_, '\n', [this](std::error_code error, std::size_t) {
            std::istream lines(&buffer_);
            std::string line;
            // The bus connections keep the loop busy, so the end of the commands ends it.
            if (error || !std::getline(lines, line) || !perform(line)) {
                context_.stop();
            } else if (!holding_) {
                readNext();
            }
        });
    }

private:
    static void say(const std::string& line) { std::cout << line << std::endl; }

    /// Settled: kept awake, or every call has had its answer.
    bool settled() const { return inhibitor_->preventingSleep() || inhibitor_->settled(); }

    void changed() {
        const bool preventing = inhibitor_->preventingSleep();
        if (holding_ && settled()) {
            holding_ = false;
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started_);
            std::cerr << "hold took " << took.count() << " us" << std::endl;
            say(preventing ? "held" : "not held: " + inhibitor_->pauseReason());
            readNext();
        } else if (!holding_ && wasPreventing_ && !preventing) {
            say("lost");
        }
        wasPreventing_ = preventing;
    }

    bool perform(const std::string& line) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "hold" || command == "hold-display") {
            started_ = std::chrono::steady_clock::now();
            holding_ = true;
            inhibitor_->want(orvanta::KeepAwake{argument, command == "hold-display"});
            // What is already held changes nothing, and so calls nobody back.
            asio::post(context_, [this] {
                if (holding_ && settled()) {
                    changed();
                }
            });
        } else if (command == "release") {
            inhibitor_->want(std::nullopt);
            wasPreventing_ = false;
            say("released");
        } else if (command == "state") {
            say(inhibitor_->preventingSleep() ? "held" : "not held");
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
    bool holding_ = false;
    bool wasPreventing_ = false;
    std::chrono::steady_clock::time_point started_;
};

} // namespace

int main() {
    asio::io_context context;
    Probe probe(context);
    probe.readNext();
    context.run();
}
