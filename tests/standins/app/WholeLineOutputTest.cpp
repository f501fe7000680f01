/*
 * Checks how text sent through a std::ostream is cut into writes on a descriptor. Each test puts a
 * WholeLineOutput on a stream that has no buffer of its own, sends its output into one end of a
 * socket pair and takes the packets off the other end with next(). Reading never blocks, so an
 * empty result straight after an output shows that nothing has been written yet; the order of
 * outputs and next() calls is therefore part of what is checked.
 */
#include "standins/app/WholeLineOutput.h"

#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta::test {
namespace {

/// A packet socket pair: every write on one end arrives at the other as one packet, so the
/// test sees exactly how the text was cut into writes.
class WriteRecorder {
public:
    WriteRecorder() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0);
    }
    ~WriteRecorder() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    int writeEnd() const { return ends_[1]; }
    /// The next write, or none when there is none waiting.
    std::optional<std::string> next() const {
        // recv drops the part of a packet that does not fit, so the buffer is larger than the
        // longest line and an oversized write still shows up as one.
        std::string packet(WholeLineBuffer::longestLine * 2, '\0');
        const ssize_t size = ::recv(ends_[0], packet.data(), packet.size(), MSG_DONTWAIT);
        if (size < 0) {
            return std::nullopt;
        }
        packet.resize(static_cast<std::size_t>(size));
        return packet;
    }

private:
    int ends_[2] = {-1, -1};
};

TEST(WholeLineOutput, EachLineIsOneWriteHoweverTheStreamFlushes) {
    WriteRecorder writes;
    std::ostream stream(nullptr);
    {
        const WholeLineOutput lines(stream, writes.writeEnd());
        // As std::cerr does: a flush after every piece.
        stream << std::unitbuf;
        stream << "orvanta-app: "
               << "listening on " << 42 << std::endl;
        EXPECT_EQ(writes.next(), "orvanta-app: listening on 42\n");
        EXPECT_EQ(writes.next(), std::nullopt);

        // One piece holds a line and a half: the first newline releases "first\n", the second
        // "second\n", and "third" stays behind although unitbuf flushes after it.
        stream << "first\nsecond" << '\n' << "third";
        EXPECT_EQ(writes.next(), "first\n");
        EXPECT_EQ(writes.next(), "second\n");
        EXPECT_EQ(writes.next(), std::nullopt) << "a line without its end waits for it";
        stream << " and more\n";
        EXPECT_EQ(writes.next(), "third and more\n");

        stream << "left unfinished";
        EXPECT_EQ(writes.next(), std::nullopt);
    }
    EXPECT_EQ(writes.next(), "left unfinished") << "nothing is lost at the end";
    EXPECT_EQ(stream.rdbuf(), nullptr) << "the stream has its own buffer back";
}

TEST(WholeLineOutput, AnOverlongLineGoesOutInPartsAndAFailedWriteStopsNothing) {
    WriteRecorder writes;
    std::ostream stream(nullptr);
    const WholeLineOutput lines(stream, writes.writeEnd());
    // Ten characters past the limit are expected in one packet with the rest, not cut off at the
    // limit.
    const std::string longLine(WholeLineBuffer::longestLine + 10, 'x');
    stream << longLine << std::flush;
    EXPECT_EQ(writes.next(), longLine) << "written once it reaches the longest line";
    stream << "\n" << std::flush;
    EXPECT_EQ(writes.next(), "\n");

    // Each write to descriptor -1 fails. The stream must stay good all the same, because a stream
    // with its bad bit set would drop later output.
    WholeLineOutput closed(stream, -1);
    stream << "into nothing\n" << std::flush;
    EXPECT_TRUE(stream.good());
}

} // namespace
} // namespace orvanta::test
