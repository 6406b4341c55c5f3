#include "orvane/ovapp/instance/instance_helpers.h"

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "common/lossy_text.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;

std::uint32_t opaque(std::uint32_t rgb) { return (rgb & 0xFFFFFFu) * 256u + 255u; }

// The theme style of app.json for the appearance, when one is configured.
const app_context::ThemeStyle* theme_style(bool dark) {
    const auto* config = app_context::installed_app_config();
    if (!config || !config->theme) return nullptr;
    const auto& style = dark ? config->theme->dark : config->theme->light;
    return style ? &*style : nullptr;
}

std::uint32_t pick(const std::optional<ColorRgba>& page, const std::optional<std::uint32_t>& theme,
                   std::uint32_t fallback) {
    if (page) return page->value;
    if (theme) return opaque(*theme);
    return fallback;
}

}  // namespace

std::expected<void, OvAppError> retarget_ovapp_session(const std::shared_ptr<OvApp>& app,
                                                       const StartupOptions& options) {
    if (!app->lock_instance_state()->role_lock)
        return std::unexpected(OvAppError::runtime(fmt::format("ovapp {} is not open; open it instead", app->app_id())));
    std::string target;
    if (options.page_name && !options.page_name->empty()) {
        auto path = resolve_page_path(*app, *options.page_name);
        if (!path) return std::unexpected(OvAppError::resource_not_found(fmt::format("page name: {}", *options.page_name)));
        target = std::move(*path);
    } else if (!options.path.empty()) {
        target = options.path;
    } else {
        target = current_page_path(*app).value_or(entry_page_path(*app));
    }
    auto route = parse_ov_page_url(*app, target);
    const auto stored_path = route ? format_route_key(*route) : target;
    {
        auto state = app->lock_instance_state();
        state->options.path = stored_path;
        state->options.query = options.query;
        state->options.url = options.url;
        state->options.scene = options.scene;
    }
    notify_app_switch_back(app);
    return {};
}

std::expected<std::shared_ptr<PageInstance>, OvAppError> ensure_page_instance(const std::shared_ptr<OvApp>& app,
                                                                              std::string_view path) {
    if (auto found = find_page_instance_by_path(*app, path)) return found;
    // Opened by the host itself, shown or not: its logic gets onLoad once its bridge is up.
    auto [page, created] = insert_page_unless_live(*app, build_page(app, path, PageBuildOptions{.eager_load = true}));
    if (!created) return page;
    app->lock_instance_state()->pending_pages.insert(page->instance_id);
    create_page_webview(app, page);
    return page;
}

std::optional<std::string> current_page_key(const OvApp& app) {
    auto page = current_page_instance(app);
    if (!page) return std::nullopt;
    return (*page)->instance_id;
}

std::expected<void, OvAppError> clear_app_usercache(const OvApp& app) {
    const auto& root = app.user_cache_dir();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root, ec))) {
        if (auto removed = base::remove_tree_below(root.parent_path(), root); !removed) {
            return std::unexpected(OvAppError::io_error(
                fmt::format("failed to remove {}: {}", detail::lossy_path_text(root), removed.error().message())));
        }
    }
    fs::create_directories(root, ec);
    if (ec) {
        return std::unexpected(
            OvAppError::io_error(fmt::format("failed to recreate {}: {}", detail::lossy_path_text(root), ec.message())));
    }
    return {};
}

std::pair<std::vector<MoreActionItem>, std::uint64_t> more_actions_snapshot(const OvApp& app) {
    auto state = app.lock_instance_state();
    return {state->more_actions, state->more_actions_stamp};
}

std::uint64_t dispatch_more_action(const std::shared_ptr<OvApp>& app, std::uint64_t stamp, std::size_t index) {
    {
        auto state = app->lock_instance_state();
        if (state->more_actions_stamp != stamp || index >= state->more_actions.size()) return 0;
    }
    return publish_app_event(app, fmt::format("ov.moreActions:{}:{}", stamp, index), std::nullopt);
}

std::pair<std::uint16_t, std::uint8_t> app_orientation(const OvApp& app) {
    auto state = app.lock_instance_state();
    if (state->orientation.kind == 3) return {0, 0};
    return {state->orientation.rotation, state->orientation.kind};
}

NavigationBarColors navigation_bar_colors(const OvApp& app, std::string_view page_url) {
    const auto chrome = resolve_page_for_url(app, page_url);
    const bool dark = current_appearance_state(app).dark;
    const auto* theme = theme_style(dark);
    const auto none = std::optional<std::uint32_t>();
    NavigationBarColors colors;
    colors.background = pick(chrome.bar.background_color, theme ? theme->surface_background_color : none,
                             dark ? 0x1C1C1EFFu : 0xFFFFFFFFu);
    colors.text = pick(chrome.bar.foreground_color, theme ? theme->foreground_color : none,
                       dark ? 0xFFFFFFFFu : 0x000000FFu);
    colors.divider = pick(chrome.bar.divider_color, theme ? theme->separator_color : none,
                          dark ? 0x38383AFFu : 0xE5E5EAFFu);
    return colors;
}

std::optional<TabBarColors> tab_bar_colors(const OvApp& app) {
    const auto tab_bar = current_tab_bar(app);
    if (!tab_bar) return std::nullopt;
    const bool dark = current_appearance_state(app).dark;
    const auto* theme = theme_style(dark);
    const auto none = std::optional<ColorRgba>();
    TabBarColors colors;
    colors.selected_color = pick(none, theme ? theme->accent_color : std::nullopt, dark ? 0x0A84FFFFu : 0x1677FFFFu);
    colors.color = pick(none, theme ? theme->muted_foreground_color : std::nullopt, dark ? 0xAEAEB2FFu : 0x666666FFu);
    colors.border = pick(none, theme ? theme->separator_color : std::nullopt, dark ? 0x38383AFFu : 0xF0F0F0FFu);
    colors.background = pick(none, theme ? theme->surface_background_color : std::nullopt, dark ? 0x1C1C1EFFu : 0xFFFFFFFFu);
    const auto& style = tab_bar->style;
    if (style.foreground_color) colors.color = style.foreground_color->value;
    if (style.selected_foreground_color) colors.selected_color = style.selected_foreground_color->value;
    if (tab_bar->presentation == TabBarPresentation::Standard) {
        if (style.background_color) colors.background = style.background_color->value;
        if (style.divider_color) colors.border = style.divider_color->value;
        colors.has_background = true;
        colors.has_border = true;
    }
    return colors;
}

std::uint32_t tab_bar_chrome_flags(const OvApp& app) {
    const auto tab_bar = current_tab_bar(app);
    if (!tab_bar || host_prefers_dark()) return 0;
    std::uint32_t flags = 1;
    if (tab_bar->presentation == TabBarPresentation::Immersive) flags += 2;
    if (tab_bar->shown) flags += 8;
    return flags;
}

}  // namespace orvane::ovapp
