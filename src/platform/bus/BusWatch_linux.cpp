/*
 * Keeps an sd-bus connection moving by a cycle of Asio waits. arm() asks the bus which events and
 * deadline it has and sets waits for them; a wait that completes without error runs dispatch(),
 * which processes until no work is left and then arms again. A failure inside the cycle goes
 * through end(), which shuts the waits down and posts the owner's callback. Handlers hold only
 * weak pointers, so a pending wait does not keep the watch alive.
 */
#include "BusWatch_linux.h"

#include "platform/base/SystemError.h"

#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {

std::shared_ptr<BusWatch> BusWatch::start(asio::io_context& context, sd_bus* bus,
                                          std::function<void()> broken) {
    auto watch = std::make_shared<BusWatch>(context, bus, std::move(broken));
    // Not done in the constructor: weak_from_this() is empty until a shared_ptr owns the object,
    // and the handlers would then never find it.
    watch->arm();
    return watch;
}

BusWatch::BusWatch(asio::io_context& context, sd_bus* bus, std::function<void()> broken)
    : context_(context), bus_(bus), descriptor_(context), timer_(context),
      broken_(std::move(broken)) {
    const int fd = sd_bus_get_fd(bus);
    if (fd < 0) {
        throw std::system_error(-fd, std::generic_category(), "sd_bus_get_fd");
    }
    // Asio closes what it is given; the connection keeps its own descriptor.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        throwSystemError("fcntl(F_DUPFD_CLOEXEC)", errno);
    }
    descriptor_.assign(copy);
}

void BusWatch::kick() {
    asio::post(context_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->dispatch();
        }
    });
}

void BusWatch::stop() {
    broken_ = nullptr;
    quiet();
}

void BusWatch::quiet() {
    // Null is the mark of a finished watch: dispatch() and arm() return at once when a late
    // handler still reaches them.
    bus_ = nullptr;
    std::error_code ignored;
    timer_.cancel();
    descriptor_.close(ignored);
}

void BusWatch::dispatch() {
    if (!bus_) {
        return;
    }
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        // A handler run by sd_bus_process may have called stop(), so the bus may not be touched
        // again, whatever `r` says.
        if (!bus_) {
            return;
        }
        if (r < 0) {
            end();
            return;
        }
        if (r == 0) {
            break;
        }
    }
    if (sd_bus_is_open(bus_) <= 0) {
        end();
        return;
    }
    arm();
}

void BusWatch::arm() {
    if (!bus_) {
        return;
    }
    const int events = sd_bus_get_events(bus_);
    if (events < 0) {
        end();
        return;
    }
    if (events & POLLIN) {
        awaitDescriptor(asio::posix::stream_descriptor::wait_read, &BusWatch::waitingToRead_);
    }
    if (events & POLLOUT) {
        awaitDescriptor(asio::posix::stream_descriptor::wait_write, &BusWatch::waitingToWrite_);
    }
    std::uint64_t deadline = UINT64_MAX;
    // UINT64_MAX means no deadline, so a timer left from an earlier round is cancelled.
    if (sd_bus_get_timeout(bus_, &deadline) < 0 || deadline == UINT64_MAX) {
        timer_.cancel();
        return;
    }
    // sd-bus states its deadline on CLOCK_MONOTONIC, which is the steady clock's on Linux.
    timer_.expires_at(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::microseconds(deadline))));
    timer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
        if (error) {
            return;
        }
        if (auto self = weak.lock()) {
            self->dispatch();
        }
    });
}

void BusWatch::awaitDescriptor(asio::posix::stream_descriptor::wait_type which,
                               bool BusWatch::*waiting) {
    // Every dispatch arms again, so without the flag waits for the same direction would pile up.
    if (this->*waiting) {
        return;
    }
    this->*waiting = true;
    descriptor_.async_wait(which, [weak = weak_from_this(), waiting](const std::error_code& error) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        (*self).*waiting = false;
        if (!error) {
            self->dispatch();
        }
    });
}

void BusWatch::end() {
    // The callback is posted, so it never runs inside sd-bus processing; a stop() that comes
    // before it clears broken_ and silences it.
    quiet();
    asio::post(context_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Taken out first: the owner may well free the connection, and stop this watch, from
        // inside its handler.
        auto broken = std::move(self->broken_);
        self->broken_ = nullptr;
        if (broken) {
            broken();
        }
    });
}

} // namespace orvanta
