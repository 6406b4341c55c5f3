#include <orvane/webview/url_callbacks.h>

#include <orvane/base/text.h>

#include "webview_state.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace orvane::webview {
namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}


}  // namespace

std::optional<std::string> url_callback_key(std::string_view url) {
    std::string_view text = orvane::base::trim_white_space(url);
    text = text.substr(0, text.find_first_of("?#"));
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return std::nullopt;
    std::string key = base::ascii_lower(scheme);
    const std::string_view rest = text.substr(colon);
    if (rest.starts_with("://")) {
        const std::string_view after = rest.substr(3);
        const auto slash = after.find('/');
        key += "://";
        key += base::ascii_lower(after.substr(0, slash));
        if (slash != std::string_view::npos) key += after.substr(slash);
    } else {
        key += rest;
    }
    return key;
}

bool intercept_url_callback(std::string_view url) {
    detail::StateRef held;
    auto& r = held->url_watchers;
    if (r.count.load(std::memory_order_acquire) == 0) return false;
    const auto key = url_callback_key(url);
    if (!key) return false;
    const std::string trimmed(orvane::base::trim_white_space(url));
    std::lock_guard lock(r.mutex);
    for (auto it = r.watchers.rbegin(); it != r.watchers.rend(); ++it) {
        if (it->key != *key) continue;
        if (it->sender.try_send(trimmed)) return true;
    }
    return false;
}

std::optional<UrlCallbackWatch> register_url_callback(std::string_view callback_url) {
    auto key = url_callback_key(callback_url);
    if (!key) return std::nullopt;
    auto [tx, rx] = messaging::unbounded_channel<std::string>();
    detail::StateRef held;
    auto& r = held->url_watchers;
    const auto id = r.next_id.fetch_add(1);
    std::lock_guard lock(r.mutex);
    r.watchers.push_back({std::move(*key), std::move(tx), id});
    r.count.store(r.watchers.size(), std::memory_order_release);
    return UrlCallbackWatch{id, std::move(rx)};
}

void unregister_url_callback(std::uint64_t id) {
    detail::StateRef held;
    auto& r = held->url_watchers;
    std::lock_guard lock(r.mutex);
    std::erase_if(r.watchers, [id](const detail::UrlWatcher& w) { return w.id == id; });
    r.count.store(r.watchers.size(), std::memory_order_release);
}

}  // namespace orvane::webview
