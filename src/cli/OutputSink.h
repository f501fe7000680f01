#pragma once

#include <string_view>

namespace orvanta {

/// Where the tool's text goes. An interface so that tests can collect what was printed.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    /// Writes `text` as one piece.
    virtual void write(std::string_view text) = 0;
};

/// Writes to a file descriptor with a single write call (repeated only for a short write).
class FileDescriptorSink final : public OutputSink {
public:
    explicit FileDescriptorSink(int descriptor) : descriptor_(descriptor) {}
    void write(std::string_view text) override;

private:
    int descriptor_;
};

} // namespace orvanta
