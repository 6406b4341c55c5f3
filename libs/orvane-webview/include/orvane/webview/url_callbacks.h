#pragma once
// URL callbacks: a component waiting for the browser to reach a URL (the cloud
// client's sign-in callback) registers a watcher; a navigation or new-window
// request to that URL is then handed to the watcher instead of proceeding.
// Any thread.
#include <orvane/messaging/channel.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::webview {

// The key URLs are compared by: trimmed, cut at the first "?" or "#", trailing
// "/" removed, scheme (letters, digits, "+", "-", ".") lower-cased and, after
// "://", the authority lower-cased; the path keeps its case. None without a
// valid scheme.
std::optional<std::string> url_callback_key(std::string_view url);

// Hands the trimmed URL (query and fragment included) to the newest watcher of
// its key whose receiver is still there; true when one took it. Without
// watchers nothing is parsed or locked.
bool intercept_url_callback(std::string_view url);

struct UrlCallbackWatch {
    std::uint64_t id = 0;
    messaging::ChannelReceiver<std::string> urls;
};

// Adds a watcher for `callback_url`; none when the URL has no key.
std::optional<UrlCallbackWatch> register_url_callback(std::string_view callback_url);

// Removes every watcher with this id.
void unregister_url_callback(std::uint64_t id);

}  // namespace orvane::webview
