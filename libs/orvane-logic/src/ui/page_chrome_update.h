#pragma once
// What the navigation bar and the tab bar share: the app's page-chrome lock
// (first come, first served, held across awaits) and the push of a changed
// chrome (the window host's confirmation, at most 5 s, then the layout pushed
// into the page).
//
// Threads: the worker thread of the calling context.
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "surface/open_surface.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
struct OvAppError;
}  // namespace orvane::ovapp

namespace orvane::logic::ui {

struct ChromeLock;

// Held until it goes; the next waiter in line then holds the lock.
class ChromeGuard {
public:
    explicit ChromeGuard(std::shared_ptr<ChromeLock> lock) : lock_(std::move(lock)) {}
    ChromeGuard(ChromeGuard&&) = default;
    ~ChromeGuard();

private:
    std::shared_ptr<ChromeLock> lock_;
};

asio::awaitable<ChromeGuard> take_chrome_lock(const std::string& app_id);

// The display text as the message: 1002 for InvalidParameter, 4000 for
// ResourceNotFound, 1005 otherwise.
ApiError chrome_error(const ovapp::OvAppError& error);

// Takes the next page revision and the appearance, has the window host
// confirm the update and pushes the page's recomputed chrome.
asio::awaitable<std::expected<void, ApiError>> push_page_chrome_change(std::shared_ptr<ovapp::OvApp> app,
                                                                       std::shared_ptr<ovapp::PageInstance> page);

// A patch object's members other than `keys`: "unknown field `<name>`".
std::expected<void, std::string> reject_unknown_keys(const nlohmann::json& object,
                                                     std::initializer_list<std::string_view> keys);

// A task that ends with `error`, for a call refused before it starts.
asio::awaitable<std::expected<vesk::Value, ApiError>> refused_chrome_call(ApiError error);

// A chrome member's call: the argument as JSON ("<prefix>: expected a
// JSON-compatible object" without a JSON form), read by `read` (its message
// after "<prefix>: "), then `body` as the promise's task.
template <typename Patch>
vesk::Result<vesk::Value> chrome_patch_call(const vesk::CallInfo& call, std::string_view prefix,
                                            std::expected<Patch, std::string> (*read)(const nlohmann::json&),
                                            asio::awaitable<std::expected<vesk::Value, ApiError>> (*body)(vesk::Context, Patch)) {
    auto text = call.arg(0).to_json_text();
    const auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (json.is_discarded())
        return surface::settle_with(
            call.context, refused_chrome_call(js_error_invalid_arg(std::string(prefix) + ": expected a JSON-compatible object")));
    auto patch = read(json);
    if (!patch)
        return surface::settle_with(call.context,
                                    refused_chrome_call(js_error_invalid_arg(std::string(prefix) + ": " + patch.error())));
    return surface::settle_with(call.context, body(call.context, std::move(*patch)));
}

}  // namespace orvane::logic::ui
