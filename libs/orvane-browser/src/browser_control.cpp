#include "orvane/browser/browser_control.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/navigation_policy.h"
#include "process_state.h"

namespace orvane::browser {
namespace {

bool route_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::expected<void, BrowserError> check_authority() {
    auto authority = browser_native_control_authority();
    if (!authority) return require_native_host_authority(NativeBrowserControlAuthority{});
    return require_native_host_authority(*authority);
}

BrowserError invalid(std::string text) { return BrowserError::from_app(ovapp::OvAppError::invalid_parameter(std::move(text))); }

const BrowserError kSealed =
    BrowserError::from_app(ovapp::OvAppError::unsupported_operation("browser control registration is sealed"));

}  // namespace

std::expected<std::string, BrowserError> validate_route_name(std::string_view route) {
    const std::string_view trimmed = base::trim_white_space(route);
    if (trimmed.empty()) return std::unexpected(invalid("browser internal route must not be empty"));
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed) {
        if (!route_char(c))
            return std::unexpected(invalid(fmt::format("invalid browser internal route '{}'", trimmed)));
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::expected<void, BrowserError> register_internal_browser_route(std::string_view route,
                                                                  std::string_view entry_asset) {
    if (auto allowed = check_authority(); !allowed) return allowed;
    const detail::StateRef held;
    auto& r = held->control;
    std::lock_guard lock(r.mutex);
    if (r.sealed) return std::unexpected(kSealed);
    auto name = validate_route_name(route);
    if (!name) return std::unexpected(name.error());
    if (entry_asset.empty())
        return std::unexpected(invalid("browser internal page entry asset must not be empty"));
    r.routes.insert_or_assign(std::move(*name), std::string(entry_asset));
    return {};
}

std::expected<void, BrowserError> register_browser_document_script(std::string script) {
    if (auto allowed = check_authority(); !allowed) return allowed;
    const detail::StateRef held;
    auto& r = held->control;
    std::lock_guard lock(r.mutex);
    if (r.sealed) return std::unexpected(kSealed);
    r.scripts.push_back(std::make_shared<const std::string>(std::move(script)));
    return {};
}

std::expected<void, BrowserError> seal_browser_control_registration() {
    const detail::StateRef held;
    auto& r = held->control;
    std::lock_guard lock(r.mutex);
    r.sealed = true;
    return {};
}

bool browser_control_registration_sealed() {
    const detail::StateRef held;
    auto& r = held->control;
    std::lock_guard lock(r.mutex);
    return r.sealed;
}

std::optional<std::string> lookup_internal_route(std::string_view route) {
    auto name = validate_route_name(route);
    if (!name) return std::nullopt;
    const detail::StateRef held;
    auto& r = held->control;
    std::lock_guard lock(r.mutex);
    auto found = r.routes.find(*name);
    if (found == r.routes.end()) return std::nullopt;
    return found->second;
}

std::vector<std::shared_ptr<const std::string>> browser_document_scripts() {
    const detail::StateRef held;
    auto& r = held->control;
    std::lock_guard lock(r.mutex);
    return r.scripts;
}

std::string route_of_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    const auto rest = url.substr(sep + 3);
    return base::ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
}

InternalRoute resolve_internal_route(std::string_view route) {
    if (route.empty()) return {InternalRoute::Kind::NewTab, {}};
    if (auto page = lookup_internal_route(route)) return {InternalRoute::Kind::Registered, std::move(*page)};
    if (route == "newtab") return {InternalRoute::Kind::NewTab, {}};
    return {};
}

InternalRoute resolve_internal_url(std::string_view url) {
    if (url_scheme(url) != "orvane") return {};
    return resolve_internal_route(route_of_url(url));
}

std::optional<std::string> internal_route_name(std::string_view url) {
    if (url_scheme(url) != "orvane") return std::nullopt;
    auto route = route_of_url(url);
    if (route.empty() || !lookup_internal_route(route)) return std::nullopt;
    return route;
}

bool is_new_tab_url(std::string_view url) {
    if (url_scheme(url) != "orvane") return false;
    const auto route = route_of_url(url);
    return route.empty() || route == "newtab";
}

}  // namespace orvane::browser
