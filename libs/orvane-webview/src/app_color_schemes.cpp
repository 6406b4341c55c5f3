/*
 * Keeps one colour scheme byte per app id in the process-wide web-view state, under a
 * reader-writer lock, with the host appearance beside it, stored and loaded without that lock.
 * Applying a scheme records it first and then sends it to the live web views whose tag carries the
 * app id. Removal only forgets the record; web views already open are not told.
 */
#include <orvane/webview/app_color_schemes.h>

#include <orvane/webview/command_bridge.h>
#include <orvane/webview/session.h>
#include <orvane/webview/webtag.h>

#include "webview_state.h"

namespace orvane::webview {

AppColorSchemesWriteGuard lock_webview_global_write() {
    detail::StateRef held;
    auto& t = held->color_schemes;
    return AppColorSchemesWriteGuard(t.mutex, t.schemes);
}

std::optional<std::uint8_t> app_color_scheme(std::string_view app_id) {
    detail::StateRef held;
    auto& t = held->color_schemes;
    std::shared_lock lock(t.mutex);
    auto it = t.schemes.find(app_id);
    if (it == t.schemes.end()) return std::nullopt;
    return it->second;
}

void apply_app_color_scheme(std::string_view app_id, std::uint8_t scheme) {
    {
        // The guard ends with this block, before the loop: on the UI thread
        // set_webview_color_scheme drains the command queue inline, and that work must not run
        // under the write lock.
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

void record_applied_host_appearance(HostAppearance appearance) noexcept {
    detail::StateRef()->color_schemes.host_appearance.store(appearance);
}

HostAppearance applied_host_appearance() noexcept { return detail::StateRef()->color_schemes.host_appearance.load(); }

}  // namespace orvane::webview
