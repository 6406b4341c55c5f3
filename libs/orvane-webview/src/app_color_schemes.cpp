#include <orvane/webview/app_color_schemes.h>

#include <orvane/webview/command_bridge.h>
#include <orvane/webview/session.h>
#include <orvane/webview/webtag.h>

#include <atomic>

namespace orvane::webview {
namespace {

struct Table {
    std::shared_mutex mutex;
    AppColorSchemes schemes;
};
Table& table() {
    // Never destroyed: the UI thread outlives static destruction.
    static auto* t = new Table();
    return *t;
}

std::atomic<HostAppearance> g_host_appearance{HostAppearance::NotApplied};

}  // namespace

AppColorSchemesWriteGuard lock_webview_global_write() {
    auto& t = table();
    return AppColorSchemesWriteGuard(t.mutex, t.schemes);
}

std::optional<std::uint8_t> app_color_scheme(std::string_view app_id) {
    auto& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.schemes.find(app_id);
    if (it == t.schemes.end()) return std::nullopt;
    return it->second;
}

void apply_app_color_scheme(std::string_view app_id, std::uint8_t scheme) {
    {
        auto guard = lock_webview_global_write();
        (*guard)[std::string(app_id)] = scheme;
    }
    for (const auto& session : list_webviews())
        if (webtag_app_id(session->webtag()) == app_id) set_webview_color_scheme(session->address(), scheme);
}

void remove_app_color_scheme(std::string_view app_id) {
    auto guard = lock_webview_global_write();
    if (auto it = guard->find(app_id); it != guard->end()) guard->erase(it);
}

void record_applied_host_appearance(HostAppearance appearance) noexcept { g_host_appearance.store(appearance); }

HostAppearance applied_host_appearance() noexcept { return g_host_appearance.load(); }

}  // namespace orvane::webview
