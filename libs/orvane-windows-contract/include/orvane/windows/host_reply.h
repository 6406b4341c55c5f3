#pragma once
// HostReply: the one-shot answer of an asynchronous request to the shell
// runtime. It holds at most one callable, which receives either a value or a
// PlatformError. Single owner; not synchronised.
#include <orvane/base/platform_error.h>

#include <expected>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::windows {

template <class T>
using HostReplyResult = std::expected<T, platform::PlatformError>;

template <class T>
struct HostReply {
    using Callback = std::move_only_function<void(HostReplyResult<T>)>;

    HostReply() = default;
    explicit HostReply(Callback cb) {
        if (cb) callback.emplace(std::move(cb));
    }

    // Empty once completed (or when made without a callable).
    bool empty() const { return !callback.has_value(); }

    std::optional<Callback> callback;
};

// Takes the callable out of `reply`, leaving it empty, and calls it with
// `result`. An empty reply (already completed) releases the result and calls
// nothing.
template <class T>
void complete_host_reply(HostReply<T>& reply, std::type_identity_t<HostReplyResult<T>> result) {
    if (!reply.callback) return;
    auto callback = std::move(*reply.callback);
    reply.callback.reset();
    callback(std::move(result));
}

}  // namespace orvane::windows
