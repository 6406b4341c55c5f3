#include "tool_shapers.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "tool_args.h"

namespace ostrel::agent::tools {
namespace {

constexpr std::array<std::string_view, 7> kCredentialHeaders = {
    "cookie", "set-cookie", "authorization", "proxy-authorization", "x-api-key", "x-auth-token", "x-csrf-token"};

bool is_credential_header(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(kCredentialHeaders.begin(), kCredentialHeaders.end(), name) != kCredentialHeaders.end();
}

Json member_or_null(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

Json masked_headers(const Json& list) {
    Json headers = Json::object();
    if (!list.is_array()) return headers;
    for (const auto& pair : list) {
        if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
        const auto& name = pair[0].get_ref<const std::string&>();
        const auto& value = pair[1].get_ref<const std::string&>();
        headers[name] = is_credential_header(name) ? Json(mask_value(value)) : Json(value);
    }
    return headers;
}

Json clipped(const Json& entry, std::string_view key) {
    if (!entry.is_object() || !entry.contains(key)) return clip_long_text(std::nullopt).get();
    return clip_long_text(JsonValue(entry.at(key))).get();
}

}  // namespace

std::expected<JsonValue, ToolError> mask_cookie_values(const ToolCallContext&, JsonValue result) {
    Json& cookies = result.get();
    if (!cookies.is_array()) return result;
    for (auto& cookie : cookies)
        if (cookie.is_object() && cookie.contains("value") && cookie["value"].is_string())
            cookie["value"] = mask_value(cookie["value"].get_ref<const std::string&>());
    return result;
}

std::expected<JsonValue, ToolError> filter_cookie_names(const ToolCallContext& context, JsonValue result) {
    auto names = required_string_list(json_of(context.arguments), "names");
    if (!names) return std::unexpected(std::move(names.error()));
    const Json& cookies = result.get();
    if (!cookies.is_array()) return result;
    Json kept = Json::array();
    for (const auto& cookie : cookies) {
        if (!cookie.is_object() || !cookie.contains("name") || !cookie["name"].is_string()) continue;
        if (std::find(names->begin(), names->end(), cookie["name"].get<std::string>()) != names->end())
            kept.push_back(cookie);
    }
    return JsonValue(std::move(kept));
}

std::expected<JsonValue, ToolError> list_requests(const ToolCallContext& context, JsonValue result) {
    auto filter = optional_string(json_of(context.arguments), "url_contains");
    if (!filter) return std::unexpected(std::move(filter.error()));
    const std::string needle = filter->value_or("");
    const Json& capture = result.get();
    Json summaries = Json::array();
    const Json entries = member_or_null(capture, "entries");
    if (entries.is_array()) {
        for (const auto& entry : entries) {
            if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
            if (entry["url"].get_ref<const std::string&>().find(needle) == std::string::npos) continue;
            Json summary = Json::object();
            summary["id"] = member_or_null(entry, "request_id");
            summary["method"] = member_or_null(entry, "method");
            summary["url"] = entry["url"];
            summary["status"] = member_or_null(entry, "status");
            summary["type"] = member_or_null(entry, "resource_type");
            summary["failed"] = member_or_null(entry, "failed");
            summaries.push_back(std::move(summary));
        }
    }
    constexpr std::size_t kKept = 200;
    const std::size_t omitted = summaries.size() > kKept ? summaries.size() - kKept : 0;
    Json kept = Json::array();
    for (std::size_t i = omitted; i < summaries.size(); ++i) kept.push_back(std::move(summaries[i]));
    Json list = Json::object();
    list["requests"] = std::move(kept);
    list["omitted"] = omitted;
    list["dropped_by_capture"] = member_or_null(capture, "dropped");
    return JsonValue(std::move(list));
}

std::expected<JsonValue, ToolError> request_detail(const ToolCallContext& context, JsonValue result) {
    auto id = required_string(json_of(context.arguments), "id");
    if (!id) return std::unexpected(std::move(id.error()));
    const Json entries = member_or_null(result.get(), "entries");
    const Json* found = nullptr;
    if (entries.is_array())
        for (const auto& entry : entries)
            if (entry.is_object() && entry.contains("request_id") && entry["request_id"].is_string() &&
                entry["request_id"].get_ref<const std::string&>() == *id) {
                found = &entry;
                break;
            }
    if (!found)
        return std::unexpected(ToolError{ToolError::Kind::NotCaptured,
                                         fmt::format("no captured request `{}` (see ostrel_browser_network_requests)", *id)});
    const Json& entry = *found;
    Json detail = Json::object();
    detail["id"] = *id;
    detail["method"] = member_or_null(entry, "method");
    detail["url"] = member_or_null(entry, "url");
    detail["type"] = member_or_null(entry, "resource_type");
    detail["status"] = member_or_null(entry, "status");
    detail["failed"] = member_or_null(entry, "failed");
    detail["from_cache"] = member_or_null(entry, "from_cache");
    detail["request_headers"] = masked_headers(member_or_null(entry, "request_headers"));
    detail["request_body"] = clipped(entry, "request_body");
    detail["response_headers"] = masked_headers(member_or_null(entry, "response_headers"));
    detail["mime_type"] = member_or_null(entry, "mime_type");
    detail["response_body"] = clipped(entry, "response_body");
    return JsonValue(std::move(detail));
}

}  // namespace ostrel::agent::tools
