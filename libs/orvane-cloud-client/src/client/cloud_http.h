#pragma once
// The cloud client's requests over the host's one HTTP client: a POST with
// its whole body, no redirect followed (a 3xx is the answer), run on the
// blocking pool.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/messaging/blocking_pool.h"
#include "orvane/transfer/http_client.h"
#include "ostrel/cloud/api_error.h"

namespace ostrel::cloud {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first header whose value holds a control character (CR, LF, NUL or any
// other below 0x20 but the tab, and DEL), or none.
std::optional<std::string> header_with_control_character(const HttpHeaders& headers);
bool has_control_character(std::string_view value);

// "Ostrel" with the product version when one is configured.
std::string cloud_user_agent();

// Headers are checked first: a bad one fails (Other, "invalid header value:
// {name}") with nothing sent. Resumes on the caller's executor.
asio::awaitable<std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>> cloud_post(
    std::string url, HttpHeaders headers, std::string body,
    std::chrono::milliseconds request_timeout = std::chrono::milliseconds(0));

// What cloud_exchange does to a request before sending it; a failure when a
// header is refused.
std::optional<orvane::transfer::HttpFailure> prepare_cloud_request(orvane::transfer::HttpExchangeRequest& request);

// The whole exchange as given, except that no redirect is followed; a cap
// of 0 is the client's 8 MiB and a connect time-out of 0 its 10 s. Headers
// are checked as for cloud_post. Resumes on the caller's executor.
asio::awaitable<std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>> cloud_exchange(
    orvane::transfer::HttpExchangeRequest request);

// The first value of header `name` (lower case) in a reply.
std::optional<std::string> reply_header(const orvane::transfer::HttpResponse& reply, std::string_view name);

// https, http to a loopback host, or any http in a development run: the only
// places a bearer or refresh token is sent.
bool bearer_endpoint_allowed(std::string_view url);
// The refusal of an endpoint bearer_endpoint_allowed turns down, e.g.
// "Cloud token endpoint must use HTTPS (or loopback HTTP).": E_NOT_SUPPORTED,
// a final answer that no retry of network failures repeats.
ApiError refused_endpoint_error(std::string_view endpoint_name);

inline std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// Runs blocking work (the secure store) on the blocking pool; `if_dropped`
// when the pool dropped it (only while the process ends). Pass a named job:
// the coroutine may be dropped while the job runs, so it owns what it uses.
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<R> off_runtime(F job, R if_dropped) {
    std::move_only_function<R()> task = std::move(job);
    auto result = co_await orvane::messaging::on_blocking_pool<R>(std::move(task));
    if (!result) co_return if_dropped;
    co_return std::move(*result);
}

inline ApiError pool_stopping() { return ApiError::make("E_INTERNAL", "the blocking pool is stopping"); }

}  // namespace ostrel::cloud
