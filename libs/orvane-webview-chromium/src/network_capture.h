#pragma once
// The network capture of one web view: a bounded store of the requests its
// page makes, filled from the DevTools protocol's Network events, with response
// bodies and post data fetched afterwards under a size cap. Thread-safe; the
// engine uses it on the web-view UI thread.
#include <orvane/webview/types.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::webview::chromium {

// Requests kept; the next one evicts the oldest and counts as dropped.
inline constexpr std::size_t kMaxCapturedRequests = 500;
// Largest body kept, in bytes: larger ones are never fetched when the wire size
// says so, and never stored when the fetched text is larger.
inline constexpr std::size_t kMaxCapturedBodyBytes = 524'288;
// The same cap for a base64 body text: 524288 × 4 / 3 rounded up (not the
// padded length of an encoded 512 KiB body, which is one more).
inline constexpr std::size_t kMaxCapturedBase64Chars = 699'051;
// What the browser may buffer for the capture in all, for one resource and for
// one post body.
inline constexpr std::uint64_t kCaptureTotalBufferBytes = 67'108'864;

// The events the capture follows.
inline constexpr std::string_view kNetworkEvents[] = {"Network.requestWillBeSent", "Network.responseReceived",
                                                      "Network.loadingFinished", "Network.loadingFailed"};

// The parameters of "Network.enable" for a capture.
nlohmann::json network_enable_params();

// A fetch an event asks for once the store is unlocked: "Network.getResponseBody"
// of one request.
struct NetworkFetch {
    std::string method;
    std::string request_id;
};

class NetworkCaptureStore {
public:
    // Translates a browser URL into what callers see.
    using UrlMap = std::function<std::string(std::string_view)>;

    // One event of kNetworkEvents with its parameters (anything else: nothing).
    // Gives the fetch to issue, if any.
    std::optional<NetworkFetch> on_event(std::string_view name, const nlohmann::json& params, const UrlMap& url_of);
    // The answer of a fetch the store asked for.
    void on_fetched(const NetworkFetch& fetch, const nlohmann::json& result);

    NetworkCaptureSnapshot snapshot() const;
    void clear();

private:
    NetworkEntry* find(std::string_view request_id);

    mutable std::mutex mutex_;
    std::deque<NetworkEntry> entries_;
    std::uint64_t dropped_ = 0;
};

// The body kept of a "Network.getResponseBody" answer.
NetworkBody captured_body(const nlohmann::json& result);

}  // namespace orvane::webview::chromium
