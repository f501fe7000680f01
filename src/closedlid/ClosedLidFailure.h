#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace orvanta {

/// The error vocabulary of the closed-lid side. The raw values double as the reply words that
/// the helper sends back to the app, so they must never change.
enum class ClosedLidFailure {
    conflict,
    unavailable,
    invalidRequest,
    power,
    thermal,
    restoreFailed
};

std::string_view rawValue(ClosedLidFailure failure);

/// The case whose raw value is exactly `raw`; none for any other text.
std::optional<ClosedLidFailure> closedLidFailure(std::string_view raw);

/// Carries a ClosedLidFailure as a thrown value, so catch sites can tell it apart from
/// platform errors (std::system_error) passed up by a backend.
class ClosedLidError : public std::exception {
public:
    explicit ClosedLidError(ClosedLidFailure failure) : failure_(failure) {}
    ClosedLidFailure failure() const { return failure_; }
    const char* what() const noexcept override;

private:
    ClosedLidFailure failure_;
};

} // namespace orvanta
