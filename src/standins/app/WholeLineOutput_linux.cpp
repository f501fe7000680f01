/*
 * Gathers stream text in memory and passes it to the descriptor on a flush, up to the last line
 * feed. No put area is set, so single characters arrive through overflow and join longer pieces in
 * xsputn.
 */
#include "WholeLineOutput.h"
#include "platform/base/DescriptorIo.h"

#include <string_view>

namespace orvanta {

WholeLineBuffer::~WholeLineBuffer() {
    writeOut(true);
}

WholeLineBuffer::int_type WholeLineBuffer::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    const char text = traits_type::to_char_type(character);
    xsputn(&text, 1);
    return character;
}

std::streamsize WholeLineBuffer::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.size() >= longestLine) {
        writeOut(true);
    }
    return count;
}

int WholeLineBuffer::sync() {
    writeOut(false);
    return 0;
}

void WholeLineBuffer::writeOut(bool everything) {
    // With "a\nbc" pending, a flush finds the feed at 1, writes two bytes and keeps "bc".
    const std::size_t lastFeed = pending_.rfind('\n');
    const std::size_t end =
        everything ? pending_.size() : (lastFeed == std::string::npos ? 0 : lastFeed + 1);
    static_cast<void>(writeAll(descriptor_, std::string_view(pending_).substr(0, end)));
    pending_.erase(0, end);
}

WholeLineOutput::WholeLineOutput(std::ostream& stream, int descriptor)
    : buffer_(descriptor), stream_(stream), previous_(stream.rdbuf(&buffer_)) {}

WholeLineOutput::~WholeLineOutput() {
    // Runs before buffer_ is destroyed, so the stream is off it by then.
    stream_.rdbuf(previous_);
}

} // namespace orvanta
