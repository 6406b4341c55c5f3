#include "host/session_pages.h"

#include "host/window_host.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <orvane/windows/webtag.h>

namespace orvane::windows {
namespace {

using SessionKey = std::pair<std::string, std::uint64_t>;

struct SessionPages {
    std::string current;
    std::set<std::string, std::less<>> pages;  // current among them
};

struct Registry {
    std::mutex mutex;
    std::map<SessionKey, SessionPages, std::less<>> sessions;
};
std::shared_ptr<Registry> registry() { return window_host()->own<Registry>(); }

std::optional<SessionKey> session_of(std::string_view webtag) {
    if (!parse_webtag(webtag)) return std::nullopt;
    const auto instance = parse_webtag_instance(webtag);
    if (!instance) return std::nullopt;
    return SessionKey{std::string(webtag_app_id(webtag)), *instance};
}

}  // namespace

void note_session_main_page(std::string_view webtag) {
    const auto key = session_of(webtag);
    if (!key) return;
    const auto r = registry();
    std::lock_guard lock(r->mutex);
    auto& session = r->sessions[*key];
    session.current = std::string(webtag);
    session.pages.emplace(webtag);
}

bool session_page_left(std::string_view webtag) {
    const auto key = session_of(webtag);
    if (!key) return false;
    const auto r = registry();
    std::lock_guard lock(r->mutex);
    const auto it = r->sessions.find(*key);
    return it != r->sessions.end() && it->second.current != webtag && it->second.pages.contains(webtag);
}

std::vector<std::string> pages_left_behind(std::string_view webtag) {
    const auto key = session_of(webtag);
    if (!key) return {};
    const auto r = registry();
    std::lock_guard lock(r->mutex);
    const auto it = r->sessions.find(*key);
    if (it == r->sessions.end() || it->second.current != webtag) return {};
    std::vector<std::string> left;
    for (const auto& page : it->second.pages)
        if (page != webtag) left.push_back(page);
    return left;
}

std::optional<std::string> session_current_page(std::string_view webtag) {
    const auto key = session_of(webtag);
    if (!key) return std::nullopt;
    const auto r = registry();
    std::lock_guard lock(r->mutex);
    const auto it = r->sessions.find(*key);
    if (it == r->sessions.end()) return std::nullopt;
    return it->second.current;
}

void forget_session_page(std::string_view webtag) {
    const auto key = session_of(webtag);
    if (!key) return;
    const auto r = registry();
    std::lock_guard lock(r->mutex);
    const auto it = r->sessions.find(*key);
    if (it == r->sessions.end()) return;
    if (const auto page = it->second.pages.find(webtag); page != it->second.pages.end()) it->second.pages.erase(page);
    if (it->second.pages.empty()) r->sessions.erase(it);
}

}  // namespace orvane::windows
