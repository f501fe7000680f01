#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <memory>

namespace orvanta {

/// Calls the `changed` callback of `owner` from a turn of `context`'s loop of its own, if the
/// owner still lives then and has a callback: a follower of a service tells of a change never
/// from inside the call that made it (whose caller may be in the middle of changing it again),
/// and never once it has gone.
template <typename Owner>
void notifyLater(asio::io_context& context, std::weak_ptr<Owner> owner,
                 std::function<void()> Owner::*changed) {
    asio::post(context, [owner = std::move(owner), changed] {
        if (auto self = owner.lock(); self && (*self).*changed) {
            ((*self).*changed)();
        }
    });
}

} // namespace orvanta
