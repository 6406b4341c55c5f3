#pragma once
// Page requests answered with a stream: "event" frames sharing the request's
// id, then the one "res". A stream handler gets a handle object (send, end,
// error, onCancel); an ordinary handler may answer with an async iterable,
// whose values the host pulls.
//
// Threads: the app's logic worker, as tasks of its local task set; the stream
// state is single-threaded.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/page_requests.h"

namespace orvane::ovapp::bridge {

// Where a stream's events go: the request, the document it came from, and
// the page state whose lock orders the posts.
struct StreamReplyRoute {
    std::string id;
    std::optional<SessionWorkId> binding;
    std::optional<BridgeRoute> route;
    std::weak_ptr<PageBridgeEndpoint> endpoint;
    std::shared_ptr<SharedPageBridgeState> bridge_state;
};

// Calls a stream handler with (params or {}, handle) and waits for the
// handle's end or error, racing `cancel`. A handle collected without either
// answers BRIDGE_INTERNAL_ERROR "Stream handle dropped without end/error".
asio::awaitable<PageRequestOutcome> run_stream_handler(vesk::Context context, vesk::Value handler,
                                                       vesk::Value page_object, std::optional<vesk::Value> argument,
                                                       StreamReplyRoute route, CancelSignalReceiver cancel);

// The iterator and its `next` when `value` is an object with a
// Symbol.asyncIterator function; none for any other value; the thrown error
// when reading or calling it throws.
vesk::Result<std::optional<std::pair<vesk::Value, vesk::Value>>> async_iterator_of(const vesk::Context& context,
                                                                                   const vesk::Value& value);

// Pulls the iterator: each value before the last is an event, the last the
// result. On cancellation the iterator's `return` runs in the background
// (given up after one second).
asio::awaitable<PageRequestOutcome> run_iterator_stream(vesk::Context context, vesk::Value iterator, vesk::Value next,
                                                        StreamReplyRoute route, CancelSignalReceiver cancel);

}  // namespace orvane::ovapp::bridge
