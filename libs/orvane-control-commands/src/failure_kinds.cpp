#include "orvane/control/failure_kinds.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/json_text.h"

namespace orvane::control {
namespace {

constexpr std::array<std::pair<std::string_view, std::int32_t>, 9> kKinds = {{
    {"usage", 2},
    {"not_found", 3},
    {"ambiguous", 4},
    {"timeout", 5},
    {"permission", 6},
    {"unsupported", 7},
    {"unavailable", 8},
    {"stale", 9},
    {"failed", 10},
}};
constexpr std::int32_t kFailedCode = 10;
constexpr std::int32_t kPermissionCode = 6;

}  // namespace

std::string GuardError::debug_string() const {
    return "GuardError { message: " + json::debug_quote(message) + " }";
}

std::int32_t exit_code_for_kind(std::string_view kind) noexcept {
    for (const auto& [name, code] : kKinds) {
        if (name == kind) return code;
    }
    return kFailedCode;
}

std::int32_t exit_code_for_error(const CommandError& error) noexcept {
    if (error.guard) return kPermissionCode;
    const std::string_view text = error.message;
    auto has_marker = [&](std::string_view kind) {
        std::string marker = "(";
        marker.append(kind).append("): ");
        return text.find(marker) != std::string_view::npos;
    };
    for (const auto& [name, code] : kKinds) {
        if (has_marker(name)) return code;
    }
    return has_marker("not_declared") ? kPermissionCode : kFailedCode;
}

Json input_params(const std::optional<std::string>& window_id, Json action) {
    Json params = Json::object();
    if (window_id) params["window_id"] = *window_id;
    params["action"] = std::move(action);
    return params;
}

std::expected<std::string, CommandError> to_json_text(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return std::unexpected(CommandError(e.what()));
    }
}

}  // namespace orvane::control
