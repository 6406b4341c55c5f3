#include "device/share_member.h"

#include "calling_app.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/transient_file_grants.h"
#include "orvane/ovapp/instance/page_listing.h"
#include "orvane/platform/share.h"

namespace orvane::logic::device {
namespace {

namespace fs = std::filesystem;

std::unexpected<ApiError> refuse(std::string_view detail) { return std::unexpected(js_error_invalid_arg(detail)); }

// The property when present: undefined and null count as absent.
std::expected<std::optional<vesk::Value>, ApiError> present(const vesk::Value& object, const char* name) {
    auto value = object.get(name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_nullish()) return std::optional<vesk::Value>();
    return std::optional<vesk::Value>(std::move(*value));
}

bool plain_object(const vesk::Value& value) { return value.is_object() && !value.is_function() && !value.is_array(); }

std::expected<std::optional<std::string>, ApiError> optional_text(const vesk::Value& options, const char* name) {
    auto value = present(options, name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::optional<std::string>();
    if (!(*value)->is_string()) return refuse(fmt::format("share {} must be a string", name));
    std::string trimmed(base::trim_white_space(*(*value)->as_string()));
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(trimmed));
}

struct PageRequest {
    bool wanted = false;
    std::optional<nlohmann::json> query;
};

std::expected<PageRequest, ApiError> page_request(const vesk::Value& options) {
    auto page = present(options, "page");
    if (!page) return std::unexpected(std::move(page.error()));
    if (!*page) return PageRequest{};
    if (auto flag = (*page)->as_bool(); flag && (*page)->is_bool()) return PageRequest{*flag, std::nullopt};
    if (!plain_object(**page)) return refuse("share page must be true or an object");
    for (const char* key : {"path", "name"}) {
        auto named = present(**page, key);
        if (!named) return std::unexpected(std::move(named.error()));
        if (*named) return refuse("share page only supports the current page; use page.query for query parameters");
    }
    PageRequest request{true, std::nullopt};
    auto query = present(**page, "query");
    if (!query) return std::unexpected(std::move(query.error()));
    if (*query) {
        if (!plain_object(**query)) return refuse("share page.query must be an object");
        auto json = (*query)->to_json();
        if (!json) return std::unexpected(std::move(json.error()));
        request.query = std::move(*json);
    }
    return request;
}

std::expected<std::vector<std::string>, ApiError> file_list(const vesk::Value& options) {
    auto files = present(options, "files");
    if (!files) return std::unexpected(std::move(files.error()));
    if (!*files) return std::vector<std::string>();
    if (!(*files)->is_array()) return refuse("share files must be an array");
    auto length = (*files)->get("length");
    if (!length) return std::unexpected(std::move(length.error()));
    const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
    std::vector<std::string> list;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto element = (*files)->get(i);
        if (!element) return std::unexpected(std::move(element.error()));
        if (!element->is_string()) return refuse(fmt::format("share files[{}] must be a string", i));
        list.push_back(*element->as_string());
    }
    return list;
}

// The local path (or the granted URI as given) of one file.
std::expected<std::string, ApiError> shared_file(const ovapp::OvApp& app, const std::string& raw) {
    const std::string path(base::trim_white_space(raw));
    if (path.empty()) return refuse("share file path is required");
    const auto colon = path.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : path.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    constexpr std::string_view kPickedOnly = "share file path must be returned by ov.pickFile/ov.pickMedia";
    if (scheme == "content" || scheme == "datashare" || scheme == "file") {
        if (!ovapp::has_transient_file_grant(app, path)) return refuse(kPickedOnly);
        return path;
    }
    if (!path.starts_with("ov://")) return refuse(kPickedOnly);
    auto resolved = ovapp::resolve_api_path(app, path);
    if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
    std::error_code ec;
    const auto status = fs::symlink_status(*resolved, ec);
    if (ec) return refuse(ec.message());
    if (!fs::is_regular_file(status)) return refuse("share file path is not a file: " + resolved->string());
    return resolved->string();
}

vesk::Result<vesk::Value> outcome_object(const vesk::Context& context, platform::ShareOutcome outcome) {
    auto object = context.new_object();
    const char* text = outcome == platform::ShareOutcome::Dismissed   ? "dismissed"
                       : outcome == platform::ShareOutcome::Completed ? "completed"
                                                                      : "unknown";
    if (auto done = object.set("outcome", context.string(text)); !done) return std::unexpected(std::move(done.error()));
    return object;
}

vesk::Result<vesk::Value> share_now(const vesk::CallInfo& call) {
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    const auto options = call.arg(0);
    if (!plain_object(options)) return refuse("share options must be an object");
    auto top_query = present(options, "query");
    if (!top_query) return std::unexpected(std::move(top_query.error()));
    if (*top_query) return refuse("share page query must be nested under page.query");
    auto title = optional_text(options, "title");
    if (!title) return std::unexpected(std::move(title.error()));
    auto text = optional_text(options, "text");
    if (!text) return std::unexpected(std::move(text.error()));
    auto page = page_request(options);
    if (!page) return std::unexpected(std::move(page.error()));
    auto files = file_list(options);
    if (!files) return std::unexpected(std::move(files.error()));

    platform::ShareRequest request{std::move(*title), std::move(*text), std::nullopt, {}};
    if (!files->empty()) {
        if (page->wanted) return refuse("share page and files cannot be used together");
        if (request.text) return refuse("share files does not support text; share text separately");
    }
    for (const auto& file : *files) {
        auto shared = shared_file(**app, file);
        if (!shared) return std::unexpected(std::move(shared.error()));
        request.files.push_back(std::move(*shared));
    }
    if (page->wanted) {
        auto current = ovapp::current_page_path(**app);
        if (!current) return std::unexpected(ovapp_error_to_js_error(ovapp::OvAppError::runtime("No current page found")));
        std::string route = ovapp::match_configured_page(**app, *current).value_or(*current);
        if (page->query) {
            auto with_query = ovapp::query_pairs_from_json(route, *page->query);
            if (!with_query) return std::unexpected(ovapp_error_to_js_error(with_query.error()));
            route = std::move(*with_query);
        }
        std::optional<std::string> host;
        for (auto& candidate : app_context::app_link_hosts())
            if (!candidate.empty()) {
                host = std::move(candidate);
                break;
            }
        if (!host) return std::unexpected(js_error_with_code(6000, "share page requires appLinks.hosts configuration"));
        auto link = share_page_link(**app, *host, route);
        if (!link) return std::unexpected(std::move(link.error()));
        request.page_link = std::move(*link);
    }
    if (!request.title && !request.text && !request.page_link && request.files.empty())
        return refuse("share requires title, text, page, or files");
    auto outcome = platform::share_content(request);
    if (!outcome) return std::unexpected(platform_error_to_js_error(outcome.error()));
    return outcome_object(call.context, *outcome);
}

vesk::Result<vesk::Value> share(const vesk::CallInfo& call) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    auto result = share_now(call);
    if (result) (void)capability->resolve(*result);
    else (void)capability->reject(result.error());
    return capability->promise;
}

}  // namespace

std::expected<std::string, ApiError> share_page_link(const ovapp::OvApp& app, const std::string& host,
                                                     const std::string& route) {
    auto [path, query] = ovapp::split_route_query(route);
    if (query) {
        for (std::string_view rest = *query; !rest.empty();) {
            const auto amp = rest.find('&');
            const auto segment = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            if (segment.empty()) continue;
            const auto key = base::percent_decode_strict(segment.substr(0, segment.find('=')));
            if (!key || !g_utf8_validate(key->data(), static_cast<gssize>(key->size()), nullptr))
                return refuse("share page query has invalid encoding");
            if (*key == "appId" || *key == "appid" || *key == "path" || *key == "channel")
                return refuse("share page query key is reserved: " + *key);
        }
    }
    std::string_view bare = path;
    while (bare.starts_with('/')) bare.remove_prefix(1);
    auto link = fmt::format("https://{}/ovapp/open?appId={}&path={}", host, base::percent_encode(app.app_id()),
                            base::percent_encode(bare));
    if (app.is_draft()) link += "&channel=draft";
    if (query && !query->empty()) link += "&" + *query;
    return link;
}

void register_share_operation() {
    register_ov_operation("share", share);
}

}  // namespace orvane::logic::device
