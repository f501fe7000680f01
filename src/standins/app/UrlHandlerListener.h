#pragma once

#include "platform/base/FileDescriptor.h"

#include <filesystem>
#include <stdexcept>
#include <sys/types.h>

namespace orvanta {

/// Why the app cannot take the socket; what() is the one line shown to the user.
class ListenerRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The app's listening socket on the URL handler path, owned for the life of the object.
///
/// The folder is created when missing and must be a real folder owned by this user that no
/// one else can write to (0700 is set when it is wider). A lock on the folder keeps a second
/// instance out; a socket that nobody listens on any more is replaced. The socket is bound
/// and listening under a temporary name first and renamed onto the path by announce(), so
/// that the path appears only when connections are already accepted. The destructor removes
/// the path while it is still this socket, or the temporary name when it was never announced.
class UrlHandlerListener {
public:
    /// Throws ListenerRefused, or std::system_error for other failures.
    explicit UrlHandlerListener(const std::filesystem::path& path);
    ~UrlHandlerListener();
    UrlHandlerListener(const UrlHandlerListener&) = delete;
    UrlHandlerListener& operator=(const UrlHandlerListener&) = delete;

    /// Puts the socket on its path. Throws std::system_error.
    void announce();

    /// The listening socket, non-blocking.
    int descriptor() const { return socket_.get(); }

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    bool announced_ = false;
    FileDescriptor folder_;
    FileDescriptor socket_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace orvanta
