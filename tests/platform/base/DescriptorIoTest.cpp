#include "platform/base/DescriptorIo.h"

#include "platform/base/FileDescriptor.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

std::atomic<int> interruptions{0};

void countInterruption(int) {
    interruptions.fetch_add(1);
}

/// While it lives, SIGUSR1 interrupts a blocked read or write (no SA_RESTART) and is counted.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

private:
    struct sigaction previous_ {};
};

/// Whether the thread `tid` of this process is blocked in the system call `number`.
bool blockedIn(pid_t tid, long number) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    return static_cast<bool>(file >> current) && current == number;
}

/// Interrupts `thread` (whose id is `tid`) once it is blocked in `number`, and waits until it
/// is blocked there again, so that the call interrupted was the routine's own.
void interruptWhileBlocked(std::thread& thread, const std::atomic<pid_t>& tid, long number) {
    ASSERT_TRUE(test::eventually([&] { return tid.load() != 0 && blockedIn(tid, number); }));
    const int before = interruptions.load();
    ::pthread_kill(thread.native_handle(), SIGUSR1);
    ASSERT_TRUE(test::eventually([&] { return interruptions.load() > before; }));
    ASSERT_TRUE(test::eventually([&] { return blockedIn(tid, number); }))
        << "the interrupted call was not made again";
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read.reset(ends[0]);
            write.reset(ends[1]);
        }
    }
};

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

TEST(ReadAll, ReadsToTheEndWithinTheLimitAndStopsJustPastIt) {
    struct Case {
        std::size_t size;
        std::size_t limit;
        bool tooLarge;
    };
    // The limit itself, one byte past it, and contents beyond the first chunks of a read.
    const Case cases[] = {{0, 15, false},        {15, 15, false},    {16, 15, true},
                          {4096, 4096, false},   {4097, 4096, true}, {300000, 1 << 20, false},
                          {300000, 200000, true}};
    test::TempDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
        const std::string content = patterned(c.size);
        const auto path = folder.path() / "file";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));

        const ReadResult read = readAll(file.get(), c.limit);
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.tooLarge, c.tooLarge);
        EXPECT_EQ(read.complete(), !c.tooLarge);
        // Compared whole, without printing the large ones.
        EXPECT_EQ(read.bytes.size(), c.tooLarge ? c.limit + 1 : c.size);
        EXPECT_TRUE(content.compare(0, read.bytes.size(), read.bytes) == 0);
    }
}

TEST(ReadAll, ReportsTheErrnoOfAFailedRead) {
    test::TempDir folder;
    const FileDescriptor notReadable(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    const ReadResult read = readAll(notReadable.get(), 100);
    EXPECT_EQ(read.error, EISDIR);
    EXPECT_FALSE(read.complete());
}

TEST(ReadAll, GoesOnAfterASignalInterruptsTheRead) {
    const InterruptingSignal signal;
    Pipe pipe;
    std::atomic<pid_t> tid{0};
    ReadResult read;
    std::thread reader([&] {
        tid = ::gettid();
        read = readAll(pipe.read.get(), 100);
    });
    interruptWhileBlocked(reader, tid, SYS_read);
    ASSERT_EQ(::write(pipe.write.get(), "late", 4), 4);
    pipe.write.reset();
    reader.join();
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.bytes, "late");
}

TEST(WriteAll, GoesOnAfterASignalInterruptsTheWrite) {
    const InterruptingSignal signal;
    Pipe pipe;
    // Far more than a pipe holds, so that the write blocks until the reader drains it.
    const std::string content = patterned(1 << 20);
    std::atomic<pid_t> tid{0};
    int error = -1;
    std::thread writer([&] {
        tid = ::gettid();
        error = writeAll(pipe.write.get(), content);
        pipe.write.reset();
    });
    // The first interruption cuts a write short after what the pipe took; the second comes
    // before the full pipe has taken anything of the next write, which then fails with EINTR.
    interruptWhileBlocked(writer, tid, SYS_write);
    interruptWhileBlocked(writer, tid, SYS_write);
    const ReadResult read = readAll(pipe.read.get(), content.size());
    writer.join();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read.bytes.size(), content.size());
    EXPECT_TRUE(read.bytes == content);
}

TEST(WriteAll, ToAPeerThatHasGoneFailsWithoutTheSignalWhenAskedTo) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const FileDescriptor ours(ends[0]);
    ::close(ends[1]);
    // SIGPIPE would end the test program.
    EXPECT_EQ(writeAll(ours.get(), "anyone?", PeerGoneSignal::suppressed), EPIPE);
}

} // namespace
} // namespace orvanta
