// The host appearance: preference, revision, listeners and chrome repaints.
#include "orvane/ovapp/session/host_appearance.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/log_line.h"
#include "session/process_state.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/settings/settings.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using log::Level;

using detail::kUnsetDark;

void store_published(const std::pair<bool, std::uint8_t>& pair) {
    const detail::SessionStateRef owned;
    auto& state = owned->appearance;
    std::lock_guard lock(state.published_mutex);
    state.published_dark = pair.first ? 1 : 0;
    state.published_preference = pair.second;
}

}  // namespace

std::string_view appearance_preference_word(std::uint8_t preference) {
    switch (preference) {
        case 0: return "auto";
        case 1: return "light";
        default: return "dark";
    }
}

std::pair<bool, std::uint8_t> current_host_appearance() {
    const auto preference = std::min<std::uint8_t>(host_appearance_override(), 2);
    return {host_prefers_dark(), preference};
}

HostAppearanceSnapshot host_appearance_snapshot() {
    const auto revision = detail::SessionStateRef()->appearance.revision.load();
    const auto [dark, preference] = current_host_appearance();
    return {revision, dark, preference};
}

void add_host_appearance_listener(HostAppearanceListener listener) {
    const detail::SessionStateRef owned;
    auto& state = owned->appearance;
    std::lock_guard lock(state.listeners_mutex);
    state.listeners.push_back(std::make_shared<const HostAppearanceListener>(std::move(listener)));
}

void install_appearance_hook(std::function<void()> hook) {
    detail::SessionStateRef()->installed.replace(
        &detail::SessionInstalled::appearance_hook,
        hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr);
}

std::expected<std::pair<bool, std::uint8_t>, OvAppError> set_host_appearance(std::uint8_t preference) {
    auto platform = current_platform();
    if (!platform) return std::unexpected(OvAppError::runtime("platform runtime is not initialized"));
    {
        std::scoped_lock lock(settings::settings_store_init());
        auto stored = settings::load_settings(platform->data_dir);
        if (!stored) return std::unexpected(OvAppError::runtime(stored.error().to_string()));
        stored->host_appearance = std::string(appearance_preference_word(preference));
        if (auto saved = settings::save_settings(platform->data_dir, *stored); !saved)
            return std::unexpected(OvAppError::runtime(saved.error().to_string()));
    }
    const auto old = host_appearance_override();
    write_host_appearance_override(preference);
    if (old != preference) {
        const detail::SessionStateRef owned;
        auto& state = owned->appearance;
        ++state.revision;
        if (auto hook = owned->installed.get(&detail::SessionInstalled::appearance_hook)) (*hook)();
        refresh_host_appearance();
        publish_host_appearance_change();
    }
    return current_host_appearance();
}

void refresh_host_appearance() {
    const detail::SessionStateRef owned;
    auto& state = owned->appearance;
    const auto pair = current_host_appearance();
    bool publish = false;
    {
        std::lock_guard lock(state.published_mutex);
        if (state.published_dark == kUnsetDark || state.published_dark != (pair.first ? 1 : 0) ||
            state.published_preference != pair.second) {
            state.published_dark = pair.first ? 1 : 0;
            state.published_preference = pair.second;
            publish = true;
        }
    }
    if (publish) {
        ++state.revision;
        publish_host_appearance_change();
    }
    for (const auto& app : running_ovapps())
        detail::spawn_detached(shared_runtime(), repaint_app_chrome_for_appearance(app));
}

void publish_host_appearance_change() {
    const detail::SessionStateRef owned;
    auto& state = owned->appearance;
    const auto snapshot = host_appearance_snapshot();
    store_published({snapshot.dark, snapshot.preference});
    std::vector<std::shared_ptr<const HostAppearanceListener>> listeners;
    {
        std::lock_guard lock(state.listeners_mutex);
        listeners = state.listeners;
    }
    for (const auto& listener : listeners) (*listener)(snapshot);
    nlohmann::ordered_json payload;
    payload["revision"] = snapshot.revision;
    payload["preference"] = appearance_preference_word(snapshot.preference);
    for (const auto& app : running_ovapps()) publish_app_event(app, "HostAppearanceChange", payload);
}

asio::awaitable<void> repaint_app_chrome_for_appearance(std::shared_ptr<OvApp> app) {
    // Two changes in quick succession repaint one after the other.
    auto held = co_await app->runtime_operations_lock().lock();
    if (!held) co_return;
    const auto changed = refresh_app_appearance(app);
    if (!changed) co_return;
    const auto [dark, revision] = *changed;
    auto current = current_page_instance(*app);
    if (current && *current) {
        post_ui_update(app->app_id());
        auto confirmed = surface_result_to_host(co_await confirm_ui_update(app->app_id()));
        if (confirmed) confirmed = co_await update_page_chrome(app, *current, revision, dark);
        if (!confirmed) {
            detail::log_event(Level::Warn, {app->app_id()}, "Failed to repaint chrome for appearance: {}",
                              to_string(confirmed.error()));
        }
    }
    std::vector<std::shared_ptr<PageInstance>> pages;
    {
        auto session = app->lock_page_session();
        for (const auto& [id, page] : session->page_table) pages.push_back(page);
    }
    for (const auto& page : pages) (void)push_page_chrome_layout(*app, *page, revision, dark);
}

}  // namespace orvane::ovapp
