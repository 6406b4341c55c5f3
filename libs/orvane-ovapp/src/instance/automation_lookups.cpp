// Page lookups for the control channel's mini-app page methods.
#include "orvane/ovapp/instance/automation_lookups.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/page_listing.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "element_query_script.h"  // generated from element_query.js

namespace orvane::ovapp {
namespace {

using LookupKind = AutomationLookupError::Kind;

std::unexpected<AutomationLookupError> lookup_failure(LookupKind kind, std::string text) {
    return std::unexpected(AutomationLookupError{kind, std::move(text)});
}

// The name of the first configured page with a name whose path is `path`.
std::optional<std::string> configured_name(const OvApp& app, std::string_view path) {
    auto manifest = app.lock_manifest();
    for (const auto& entry : manifest->manifest.pages) {
        if (!entry.name.empty() && page_routes_equal(entry.path, path)) return entry.name;
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<PageInstance>, AutomationLookupError> automation_current_page(const OvApp& app) {
    for (const auto& entry : list_page_instances(app)) {
        if (entry.lifecycle != "visible") continue;
        if (auto page = find_page_instance(app, entry.instance_id)) return page;
        break;
    }
    auto current = current_page_instance(app);
    if (!current) return lookup_failure(LookupKind::NoCurrentPage, current.error().message);
    return *current;
}

std::string json_number_or_null(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("null");
}

}  // namespace

std::expected<std::shared_ptr<OvApp>, AutomationLookupError> resolve_automation_app(std::string_view argument) {
    const auto trimmed = base::trim_white_space(argument);
    std::string app_id(trimmed);
    if (trimmed.empty() || trimmed == "current") {
        app_id = active_page_location().app_id;
        if (app_id.empty()) app_id = app_context::home_app_id().value_or(std::string());
        if (app_id.empty()) return lookup_failure(LookupKind::NoCurrentApp, "no current ovapp");
    }
    auto app = lookup_ovapp(app_id);
    if (!app) return lookup_failure(LookupKind::AppNotActive, "ovapp is not active: " + app_id);
    return app;
}

std::expected<AutomationPage, AutomationLookupError> resolve_automation_page(
    const OvApp& app, const std::optional<std::string>& argument) {
    std::shared_ptr<PageInstance> page;
    if (!argument || argument->empty() || *argument == "current") {
        auto current = automation_current_page(app);
        if (!current) return std::unexpected(current.error());
        page = *current;
    } else {
        page = find_page_instance(app, *argument);
        if (!page) page = find_page_instance_by_path(app, *argument);
        if (page && page->path != *argument && page->instance_id != *argument) page = nullptr;
    }
    if (page) return AutomationPage{page, configured_name(app, page->path)};

    const auto& name = *argument;
    auto path = resolve_page_path(app, name);
    if (!path) return lookup_failure(LookupKind::UnknownPageName, unknown_page_name_message(app, name));
    const auto listing = list_page_instances(app);
    const PageInstanceSummary* chosen = nullptr;
    for (const auto& entry : listing) {
        if (page_routes_equal(entry.path, *path) && entry.lifecycle == "visible") {
            chosen = &entry;
            break;
        }
    }
    if (!chosen) {
        for (const auto& entry : listing) {
            if (entry_live_on_route(entry, *path) &&
                (!chosen || *entry.stack_position >= *chosen->stack_position))
                chosen = &entry;
        }
    }
    if (!chosen) {
        for (const auto& entry : listing) {
            if (entry_shown_on_route(entry, *path) && (!chosen || entry_rank_key(*chosen) <= entry_rank_key(entry)))
                chosen = &entry;
        }
    }
    if (!chosen) return lookup_failure(LookupKind::PageNotActive, "page is not active: " + name);
    page = find_page_instance(app, chosen->instance_id);
    if (!page) {
        auto fallback = page_instance_or_not_found(app, *path);
        if (!fallback) return std::unexpected(fallback.error());
        page = *fallback;
    }
    return AutomationPage{page, name};
}

std::expected<std::shared_ptr<PageWebView>, AutomationLookupError> automation_page_webview(
    const OvApp& app, const std::optional<std::string>& argument) {
    auto resolved = resolve_automation_page(app, argument);
    if (!resolved) return std::unexpected(resolved.error());
    auto webview = page_webview_handle(*resolved->page);
    if (!webview) return lookup_failure(LookupKind::WebViewNotReady, "page WebView is not ready");
    return webview;
}

std::expected<std::shared_ptr<PageInstance>, AutomationLookupError> page_instance_or_not_found(
    const OvApp& app, std::string_view path) {
    auto pages = app.lock_page_session();
    for (auto id = pages->page_stack.rbegin(); id != pages->page_stack.rend(); ++id) {
        auto found = pages->page_table.find(*id);
        if (found != pages->page_table.end() && found->second->path == path) return found->second;
    }
    return lookup_failure(LookupKind::PageNotFound, fmt::format("PageInstance not found: {}", path));
}

std::string unknown_page_name_message(const OvApp& app, std::string_view name) {
    std::vector<std::string> names;
    {
        auto manifest = app.lock_manifest();
        for (const auto& entry : manifest->manifest.pages) names.push_back(entry.name);
    }
    const auto known = names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
    return fmt::format("unknown page name: {} (this session knows: {})", name, known);
}

std::string normalize_automation_page_path(std::string_view path) {
    path = path.substr(0, path.find('?'));
    while (path.starts_with('/')) path.remove_prefix(1);
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path = path.substr(0, dot);
    return std::string(path);
}

std::string element_query_script(const ElementQuery& query) {
    return base::fill_placeholders(kElementQueryScript,
                                   {{"__SELECTOR__", nlohmann::json(query.selector).dump()},
                                    {"__INDEX__", json_number_or_null(query.index)},
                                    {"__TEXT_LIMIT__", json_number_or_null(query.text_limit)},
                                    {"__ALL__", query.all ? "true" : "false"}});
}

bool page_pull_down_refresh_enabled(const PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    return page.state.config.enable_pull_down_refresh;
}

}  // namespace orvane::ovapp
