#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orvanta {

/// The tool's own failures. The description is the whole text the user sees after the
/// "orvantactl: " prefix; a CLIError ends the tool with status 2.
class CLIError : public std::exception {
public:
    enum class Case { usage, commandFailed, launchFailed, timeout };

    static CLIError usage(std::string message) { return {Case::usage, std::move(message)}; }
    static CLIError commandFailed(std::string message) {
        return {Case::commandFailed, std::move(message)};
    }
    static CLIError launchFailed();
    static CLIError timeout();

    Case errorCase() const { return case_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    CLIError(Case errorCase, std::string description)
        : case_(errorCase), description_(std::move(description)) {}

    Case case_;
    std::string description_;
};

/// A usage failure: `message` (which ends in "\n\n") followed by the usage text.
CLIError usageFailure(std::string_view message);

/// A usage failure that carries the usage text alone.
CLIError bareUsageFailure();

} // namespace orvanta
