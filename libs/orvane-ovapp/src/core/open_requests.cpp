/*
 * Turns requests to open an app into StartupOptions and turns registry failures into statuses for
 * an installed handler. A request by path is split at its first "?", while a request by configured
 * page name gets an empty path and a query built from JSON. On the failure side, an error is
 * reduced to a status where its data allows it; the handler receives Maintain and Suspended, and
 * whatever is not delivered ends as a warning in the log.
 */
#include "orvane/ovapp/core/open_requests.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/hook_slot.h"
#include "orvane/base/text.h"
#include "common/log_line.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

using base::percent_encode;

// Strings go in without JSON quotes, and numbers, arrays and objects as compact JSON text. Invalid
// UTF-8 is replaced, because the default handler of dump would throw.
std::string value_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

StartupOptions startup_options_from_path(std::string_view path) {
    StartupOptions options;
    const auto mark = path.find('?');
    // Without a "?" the whole text is the path. Only the first one splits: "home?a=1?b" gives path
    // "home" and query "a=1?b".
    options.path = std::string(path.substr(0, mark));
    if (mark != std::string_view::npos) options.query = std::string(path.substr(mark + 1));
    return options;
}

std::expected<std::string, OvAppError> query_pairs_from_json(std::string_view base, const nlohmann::json& query) {
    if (!query.is_object()) return std::unexpected(OvAppError::invalid_parameter("query must be an object"));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : query.items()) {
        // Null members are left out: {"b":2,"a":true,"c":null} added to "page" gives
        // "page?a=true&b=2".
        if (value.is_null()) continue;
        pairs.emplace_back(key, value_text(value));
    }
    // With nothing to add, the base comes back unchanged, without a dangling "?".
    if (pairs.empty()) return std::string(base);
    // Sorting by key makes the text independent of the order in which the object yields its
    // members.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out(base);
    out.push_back(base.find('?') == std::string_view::npos ? '?' : '&');
    bool first = true;
    for (const auto& [key, value] : pairs) {
        if (!first) out.push_back('&');
        first = false;
        out += percent_encode(key);
        out.push_back('=');
        out += percent_encode(value);
    }
    return out;
}

RegistryStatus parse_app_listing_status(std::string_view text) {
    const auto t = base::trim_white_space(text);
    if (base::equals_ignore_ascii_case(t, "published")) return RegistryStatus::Published;
    if (base::equals_ignore_ascii_case(t, "maintain")) return RegistryStatus::Maintain;
    if (base::equals_ignore_ascii_case(t, "delisted")) return RegistryStatus::Delisted;
    if (base::equals_ignore_ascii_case(t, "suspended")) return RegistryStatus::Suspended;
    // An unrecognised text is not an error; callers see Unknown and decide for themselves.
    return RegistryStatus::Unknown;
}

std::expected<StartupOptions, OvAppError> resolve_configured_page(const std::optional<std::string>& page,
                                                                   const std::optional<nlohmann::json>& query) {
    // An absent page is accepted; only a page that is present but empty is refused.
    if (page && page->empty())
        return std::unexpected(OvAppError::invalid_parameter("page must be a non-empty configured page name"));
    std::string query_text;
    if (query) {
        auto pairs = query_pairs_from_json("", *query);
        if (!pairs) return std::unexpected(pairs.error());
        query_text = std::move(*pairs);
        // The pairs were built on an empty base and so start with "?", which the query field does
        // not carry.
        if (query_text.starts_with('?')) query_text.erase(0, 1);
    }
    auto options = startup_options_from_path("");
    options.query = std::move(query_text);
    options.page_name = page;
    return options;
}

std::optional<RegistryStatus> registry_status_from_error(const OvAppError& error) {
    if (error.kind != OvAppError::Kind::VeskJSHost || !error.data || !error.data->is_object()) return std::nullopt;
    auto it = error.data->find("code");
    // A numeric code yields no status; only a string is parsed.
    if (it == error.data->end() || !it->is_string()) return std::nullopt;
    const auto status = parse_app_listing_status(it->get_ref<const std::string&>());
    // Published, Delisted and Unknown are dropped here, so errors with those codes go to the log
    // and not to the handler.
    if (status == RegistryStatus::Maintain || status == RegistryStatus::Suspended) return status;
    return std::nullopt;
}

base::Locked<std::shared_ptr<RegistryStatusHandler>> lock_registry_status_hook() {
    return detail::CoreStateRef()->registry_status.lock();
}

void report_registry_status_error(const OvAppError& error) {
    if (auto status = registry_status_from_error(error)) {
        // The lock is a temporary that ends with this statement, so the handler runs unlocked and
        // may itself take the hook. The copied pointer keeps the handler alive if another thread
        // replaces it meanwhile.
        std::shared_ptr<RegistryStatusHandler> handler = *lock_registry_status_hook();
        if (handler && *handler) {
            (*handler)(*status);
            return;
        }
    }
    // Also reached when a status was found but no handler is installed.
    detail::log_event(log::Level::Warn, {}, "ovapp open blocked: {}", to_string(error));
}

}  // namespace orvane::ovapp
