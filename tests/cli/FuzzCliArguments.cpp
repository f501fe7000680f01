// Feeds arbitrary command lines to the dispatcher over substitutes. A command line that fails
// its checks must not have sent anything, and nothing may crash.
#include "Fakes.h"
#include "cli/Dispatcher.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Words are separated by NUL bytes, so every byte value can appear inside a word.
    std::vector<std::string> arguments;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0) {
        arguments.push_back(word);
    }

    orvanta::test::FakeTool tool;
    tool.channel.answers.push_back(orvanta::test::FakeChannel::receipt("ok", "L-1"));
    try {
        orvanta::run(arguments, tool.services);
    } catch (const orvanta::CLIError& error) {
        if (error.errorCase() == orvanta::CLIError::Case::usage &&
            (!tool.channel.requestsSent.empty() || !tool.launcher.programsRan.empty() ||
             !tool.reports.calls.empty() || !tool.out.text.empty())) {
            std::abort();
        }
    }
    return 0;
}
