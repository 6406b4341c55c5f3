// Site icons of tabs, fed from the favicon cache that the shell's pins and
// bookmark rows and the internal pages read too.
#include <memory>
#include <mutex>
#include <utility>

#include "automation/automation_internal.h"
#include "process_state.h"
#include "orvane/base/atomic_file.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser/tabs.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/service/favicon.h"

namespace orvane::browser {
namespace {

constexpr std::string_view kDeclaredIconScript =
    "(() => { const l = document.querySelector('link[rel~=\"icon\" i][href]'); return l ? l.href : ''; })()";
// A page too busy to answer this soon gets its origin's /favicon.ico.
constexpr std::chrono::seconds kDeclaredIconWait{2};

std::optional<std::vector<std::uint8_t>> cached_icon(const std::filesystem::path& data_dir, const std::string& origin) {
    const auto file = service::find_cached_favicon(data_dir, service::favicon_key_hash(origin));
    if (!file) return std::nullopt;
    auto bytes = base::read_regular_file(*file, service::kMaxFaviconBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The page's <link rel=icon> as an absolute address, asked of the page that
// finished loading; none when it declares none or cannot be asked.
std::optional<std::string> declared_icon(const std::string& tab_id) {
    auto href = evaluate_in_tab_within(tab_id, std::string(kDeclaredIconScript), kDeclaredIconWait);
    if (!href || !(*href)->is_string() || (*href)->get_ref<const std::string&>().empty()) return std::nullopt;
    return (*href)->get<std::string>();
}

}  // namespace

bool show_tab_favicon(std::string_view tab_id, TabGeneration pair, std::string_view origin,
                      std::optional<std::vector<std::uint8_t>> bytes) {
    const auto id = parse_tab_id(tab_id);
    if (!id) return false;
    bool changed = false;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        const auto found = state.tabs.find(*id);
        if (found == state.tabs.end()) return false;
        auto& entry = found->second;
        if (entry.session_id != pair.session_id || entry.generation != pair.generation) return false;
        // The tab went elsewhere while the icon was read or fetched.
        if (!entry.current_url || service::favicon_origin_key(*entry.current_url) != origin) return false;
        if (bytes && !bytes->empty()) {
            if (!entry.favicon || *entry.favicon != *bytes) {
                entry.favicon = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
                changed = true;
            }
            entry.favicon_origin = std::string(origin);
        } else if (entry.favicon && entry.favicon_origin != origin) {
            entry.favicon.reset();
            entry.favicon_origin.reset();
            changed = true;
        }
    }
    if (changed) notify_tab_change();
    return changed;
}

void load_tab_favicon(std::string_view tab_id, TabGeneration pair, std::string_view url) {
    auto origin = service::favicon_origin_key(url);
    const auto platform = ovapp::current_platform();
    if (!origin || !platform) return;
    auto show = [id = std::string(tab_id), pair, origin = *origin, data_dir = platform->data_dir] {
        (void)show_tab_favicon(id, pair, origin, cached_icon(data_dir, origin));
    };
    std::function<void(std::function<void()>)> spawn;
    {
        const detail::StateRef held;
        auto& state = held->tabs;
        std::lock_guard lock(state.mutex);
        spawn = state.favicon_spawn;
    }
    service::FaviconFetching fetching;
    fetching.declared_icon = [id = std::string(tab_id)] { return declared_icon(id); };
    fetching.spawn = [show, spawn](std::function<void()> job) {
        std::function<void()> fetch_then_show = [job = std::move(job), show] {
            job();
            show();
        };
        if (spawn) spawn(std::move(fetch_then_show));
        else messaging::post_blocking(std::move(fetch_then_show));
    };
    // The cached file (even an old one being fetched again) shows at once.
    (void)service::favicon_for_page(platform->data_dir, url, fetching);
    messaging::post_blocking(show);
}

}  // namespace orvane::browser
