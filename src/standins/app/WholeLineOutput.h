#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace orvanta {

/// An output buffer that hands the descriptor whole lines, each batch with one write, however
/// the text reaches it (std::cerr flushes after every piece). Programs started side by side
/// may share one log file, opened for appending, and one write each keeps their lines whole.
/// A line longer than `longestLine` goes out in parts; what is left when the buffer goes away
/// goes out then. Failed writes are dropped: a log must never stop the program.
class WholeLineBuffer : public std::streambuf {
public:
    static constexpr std::size_t longestLine = 64 * 1024;

    explicit WholeLineBuffer(int descriptor) : descriptor_(descriptor) {}
    ~WholeLineBuffer() override;
    WholeLineBuffer(const WholeLineBuffer&) = delete;
    WholeLineBuffer& operator=(const WholeLineBuffer&) = delete;

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    /// Writes out pending_ up to its last line feed, or all of it when `everything`.
    void writeOut(bool everything);

    int descriptor_;
    std::string pending_;
};

/// Puts a WholeLineBuffer on `descriptor` under `stream` for the life of the object, and gives
/// the stream its own buffer back afterwards.
class WholeLineOutput {
public:
    WholeLineOutput(std::ostream& stream, int descriptor);
    ~WholeLineOutput();
    WholeLineOutput(const WholeLineOutput&) = delete;
    WholeLineOutput& operator=(const WholeLineOutput&) = delete;

private:
    WholeLineBuffer buffer_;
    std::ostream& stream_;
    std::streambuf* previous_;
};

} // namespace orvanta
