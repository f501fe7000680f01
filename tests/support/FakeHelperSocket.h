#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// The closed-lid helper's socket, served by the test instead of the helper: it takes the
/// connections of the client under test one at a time, records every packet read on them in
/// asked(), and replies only as the test tells it to. A connection that is taken and not read
/// from stands for a helper that is stuck.
class FakeHelperSocket {
public:
    explicit FakeHelperSocket(std::filesystem::path path);
    ~FakeHelperSocket();
    FakeHelperSocket(const FakeHelperSocket&) = delete;
    FakeHelperSocket& operator=(const FakeHelperSocket&) = delete;

    const std::filesystem::path& path() const { return path_; }

    /// Takes the next connection, waiting for it up to `bound` (scaled by patient()); false
    /// when none came.
    bool acceptClient(std::chrono::milliseconds bound = std::chrono::seconds(5));
    /// Takes a connection that is already waiting and closes it at once; false when none is.
    bool takeWaitingConnection();
    /// The next packet on the taken connection, recorded in asked(); "(nothing)" when none came
    /// within five seconds (scaled by patient()), "(error)" when the read failed.
    std::string nextPacket();
    /// Sends `packet` on the taken connection; false when it did not go whole.
    bool reply(const std::string& packet);
    /// Reads everything the client sent: the sizes of its packets up to the end of the
    /// connection, with -1 for a read that timed out.
    std::vector<ssize_t> drain();
    /// Ends the taken connection, as a helper that goes away does.
    void dropClient();

    /// Every packet read so far, in order, across connections.
    const std::vector<std::string>& asked() const { return asked_; }

private:
    bool readable(int descriptor, std::chrono::milliseconds bound) const;

    std::filesystem::path path_;
    int listener_ = -1;
    int client_ = -1;
    std::vector<std::string> asked_;
};

} // namespace orvanta::test
