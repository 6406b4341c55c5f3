#pragma once
// A page route: what a page target text names once parsed. Page targets are
// written by apps and the host as a page path with an optional query
// ("pages/a/index?x=1"), as "ov://ovapp/<app id>/<page path>", or as a plugin
// page ("ov://plugin/<plugin id>/<page>", "plugin/<plugin id>/<page>").
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;

struct Route {
    std::string target;                    // the target text as given
    std::optional<std::string> query;      // the text after the first "?"
    std::optional<std::string> plugin_id;  // a plugin page's plugin
    std::string page_path;                 // the app page, or the page inside the plugin
    friend bool operator==(const Route&, const Route&) = default;
};

// The key under which a route's page instance is known in its session: the
// page path for an app page; "plugin/{id}/{page}" for a plugin page (id and
// page with "/" trimmed from both ends; "plugin/{id}" when the page is empty).
std::string format_route_key(const Route& route);

// Parses a page target of `app`. Errors: ResourceNotFound with the path part
// for an "ov://ovapp/" target naming another app; PluginNotConfigured with the
// plugin id for a plugin the manifest does not configure.
std::expected<Route, OvAppError> parse_ov_page_url(const OvApp& app, std::string_view target);

// The normal form of a page path for comparison: without leading "/".
std::string_view page_path_normal_form(std::string_view path);

}  // namespace orvane::ovapp
