#include "orvane/ovapp/core/page_route.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "orvane/base/text.h"
#include "orvane/ovapp/appservice/logic_worker.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "path_text.h"

namespace orvane::ovapp {
namespace {

using detail::trim_leading_slashes;
using detail::trim_slashes;

// An absolute URI as far as page targets need it: scheme, host, path.
struct TargetUriParts {
    std::string scheme;
    std::string host;
    std::string path;
};

std::optional<TargetUriParts> split_target_uri(std::string_view text) {
    const auto scheme = uri_scheme_of(text);
    if (!scheme) return std::nullopt;
    auto rest = text.substr(scheme->size() + 3);
    const auto slash = rest.find('/');
    TargetUriParts parts;
    parts.scheme = base::ascii_lower(*scheme);
    parts.host = base::ascii_lower(rest.substr(0, slash));
    parts.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    return parts;
}

// The plugin id and page of a plugin target, or none.
std::optional<std::pair<std::string, std::string>> plugin_target(std::string_view path_part) {
    if (auto uri = split_target_uri(path_part); uri && uri->scheme == "ov" && uri->host == "plugin") {
        const auto path = page_path_normal_form(uri->path);
        const auto slash = path.find('/');
        if (slash != std::string_view::npos && slash > 0 && slash + 1 < path.size())
            return std::pair{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
    }
    return appservice::parse_plugin_path(path_part);
}



}  // namespace

std::string_view page_path_normal_form(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

std::string format_route_key(const Route& route) {
    if (!route.plugin_id) return route.page_path;
    std::string key = "plugin/";
    key += trim_slashes(*route.plugin_id);
    const auto page = trim_slashes(route.page_path);
    if (!page.empty()) {
        key.push_back('/');
        key += page;
    }
    return key;
}

std::expected<Route, OvAppError> parse_ov_page_url(const OvApp& app, std::string_view target) {
    const auto mark = target.find('?');
    const auto path_part = target.substr(0, mark);
    std::optional<std::string> query;
    if (mark != std::string_view::npos) query = std::string(target.substr(mark + 1));

    if (auto uri = split_target_uri(path_part); uri && uri->scheme == "ov" && uri->host == "ovapp") {
        const auto path = page_path_normal_form(uri->path);
        const auto slash = path.find('/');
        if (slash != std::string_view::npos) {
            const auto id = path.substr(0, slash);
            auto rest = page_path_normal_form(path.substr(slash + 1));
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
            if (!id.empty() && !rest.empty()) {
                if (id != app.app_id()) return std::unexpected(OvAppError::resource_not_found(std::string(path_part)));
                auto page = match_configured_page(app, rest).value_or(std::string(rest));
                return Route{std::string(target), std::move(query), std::nullopt, std::move(page)};
            }
        }
    }

    auto plugin = plugin_target(path_part);
    if (!plugin) {
        auto page = match_configured_page(app, path_part).value_or(std::string(path_part));
        return Route{std::string(target), std::move(query), std::nullopt, std::move(page)};
    }
    auto [plugin_id, page] = std::move(*plugin);
    std::map<std::string, std::string> pages;
    {
        auto manifest = app.lock_manifest();
        const auto& plugins = manifest->manifest.plugins;
        auto found = plugins.find(plugin_id);
        if (found == plugins.end()) {
            found = std::find_if(plugins.begin(), plugins.end(),
                                 [&](const auto& entry) { return entry.second.ov_plugin_id == plugin_id; });
        }
        if (found == plugins.end()) return std::unexpected(OvAppError::plugin_not_configured(plugin_id));
        pages = found->second.pages;
    }
    if (auto named = pages.find(page); named != pages.end()) page = named->second;
    return Route{std::string(target), std::move(query), std::move(plugin_id), std::move(page)};
}


}  // namespace orvane::ovapp
