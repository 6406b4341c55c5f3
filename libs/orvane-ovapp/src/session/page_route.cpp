#include "orvane/ovapp/page_route.h"

#include <string_view>

namespace orvane::ovapp {
namespace {

std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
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

}  // namespace orvane::ovapp
