#include "orvane/logic/api_error.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/base/platform_error.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/shell/shell_error.h"

namespace orvane::logic {
namespace {

constexpr std::string_view kLogTarget = "orvane_logic::i18n";

// Code texts by range, tried in this order; `also` is a second range of the
// same rule (empty when first > last).
struct Range {
    BizCode first;
    BizCode last;
};
struct CodeRule {
    Range range;
    Range also;
    std::string_view code;
};
constexpr Range kNone{1, 0};
constexpr std::array<CodeRule, 13> kCodeRules{{
    {{1002, 1002}, kNone, "E_INVALID_ARG"},
    {{1003, 1003}, {12010, 12010}, "E_NOT_FOUND"},
    {{2000, 2999}, kNone, "E_ABORT"},
    {{3000, 3999}, kNone, "E_PERMISSION_DENIED"},
    {{6000, 6999}, {12005, 12005}, "E_NOT_SUPPORTED"},
    {{4000, 4999}, kNone, "E_INVALID_STATE"},
    {{5002, 5002}, kNone, "E_TIMEOUT"},
    {{12000, 12000}, kNone, "E_INVALID_STATE"},
    {{12003, 12003}, kNone, "E_TIMEOUT"},
    {{12009, 12009}, kNone, "E_INVALID_STATE"},
    {{5000, 5999}, kNone, "E_NETWORK"},
    {{12001, 12008}, kNone, "E_NETWORK"},
    {{0, std::numeric_limits<BizCode>::max()}, kNone, "E_INTERNAL"},
}};

constexpr bool in(Range range, BizCode code) { return range.first <= code && code <= range.last; }

using K = BuiltinTextKey;
struct BizMessage {
    BizCode code;
    K text;
};
constexpr std::array<BizMessage, 41> kBizMessages{{
    {1000, K::Biz1000},   {1001, K::Biz1001},   {1002, K::Biz1002},   {1003, K::Biz1003},
    {1004, K::Biz1004},   {1005, K::Biz1005},   {12000, K::Biz12000}, {12001, K::Biz12001},
    {12002, K::Biz12002}, {12003, K::Biz12003}, {12004, K::Biz12004}, {12005, K::Biz12005},
    {12006, K::Biz12006}, {12007, K::Biz12007}, {12008, K::Biz12008}, {12009, K::Biz12009},
    {12010, K::Biz12010}, {2000, K::Biz2000},   {2001, K::Biz2001},   {3000, K::Biz3000},
    {3001, K::Biz3001},   {3002, K::Biz3002},   {3003, K::Biz3003},   {3004, K::Biz3004},
    {3005, K::Biz3005},   {3006, K::Biz3006},   {3007, K::Biz3007},   {3008, K::Biz3008},
    {4000, K::Biz4000},   {4001, K::Biz4001},   {4002, K::Biz4002},   {4003, K::Biz4003},
    {4004, K::Biz4004},   {5000, K::Biz5000},   {5001, K::Biz5001},   {5002, K::Biz5002},
    {5003, K::Biz5003},   {5004, K::Biz5004},   {6000, K::Biz6000},   {6001, K::Biz6001},
    {6002, K::Biz6002},
}};

struct SurfaceKindRow {
    std::string_view code;
    std::string_view reason;
};
constexpr std::array<SurfaceKindRow, 9> kSurfaceKinds{{
    {"E_NOT_SUPPORTED", "unsupported_placement"},
    {"E_PERMISSION_DENIED", "denied"},
    {"E_NOT_FOUND", "not_declared"},
    {"E_INVALID_ARG", "invalid_arg"},
    {"E_SURFACE_CONFLICT", "already_open_other_role"},
    {"E_SURFACE_ROLE_LOCKED", "role_locked"},
    {"E_SURFACE_CLOSED", "closed"},
    {"E_CAPABILITY_MISSING", "capability_missing"},
    {"E_INTERNAL", "failed"},
}};

// "+"? digits, below 2^32.
std::optional<BizCode> parse_code_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<BizCode>::max()) return std::nullopt;
    }
    return static_cast<BizCode>(value);
}

std::optional<BizCode> code_member(const nlohmann::json& data, const char* name) {
    const auto member = data.find(name);
    if (member == data.end()) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value <= std::numeric_limits<BizCode>::max()) return static_cast<BizCode>(value);
    } else if (member->is_number_integer()) {
        const auto value = member->get<std::int64_t>();
        if (value >= 0 && value <= std::numeric_limits<BizCode>::max()) return static_cast<BizCode>(value);
    } else if (member->is_string()) {
        return parse_code_text(member->get_ref<const std::string&>());
    }
    return std::nullopt;
}

BizCode ovapp_kind_code(ovapp::OvAppError::Kind kind) {
    using E = ovapp::OvAppError::Kind;
    switch (kind) {
        case E::ResourceNotFound:
        case E::PluginNotConfigured: return 1003;
        case E::InvalidParameter:
        case E::ResourceExhausted: return 1002;
        case E::UnsupportedOperation:
        case E::SurfaceRoleLocked: return 6000;
        case E::IoError: return 1001;
        default: return 1005;
    }
}

}  // namespace

std::string_view error_code_name(BizCode biz_code) {
    for (const auto& rule : kCodeRules)
        if (in(rule.range, biz_code) || in(rule.also, biz_code)) return rule.code;
    return "E_INTERNAL";
}

std::string biz_code_message(BizCode biz_code) {
    for (const auto& row : kBizMessages)
        if (row.code == biz_code) return localized_builtin_text(row.text);
    log::error(kLogTarget, "Unknown business error code {}.", biz_code);
    return "Unknown business error code: " + std::to_string(biz_code);
}

ApiError build_js_error(std::string_view code, std::string message, BizCode biz_code,
                        std::optional<std::string_view> detail) {
    nlohmann::json data = {{"bizCode", biz_code}};
    if (detail) {
        if (const auto trimmed = base::trim_white_space(*detail); !trimmed.empty()) data["detail"] = std::string(trimmed);
    }
    return vesk::host_error(code, std::move(message), std::move(data));
}

ApiError js_error_with_code(BizCode biz_code, std::string_view detail) {
    return build_js_error(error_code_name(biz_code), biz_code_message(biz_code), biz_code, detail);
}
ApiError js_error_invalid_arg(std::string_view detail) { return js_error_with_code(1002, detail); }
ApiError js_error_internal(std::string_view detail) { return js_error_with_code(1005, detail); }
ApiError js_error_invalid_state(std::string_view detail) { return js_error_with_code(4000, detail); }

BizCode ovapp_error_biz_code(const ovapp::OvAppError& error) {
    if (error.kind != ovapp::OvAppError::Kind::VeskJSHost) return ovapp_kind_code(error.kind);
    if (const auto code = parse_code_text(error.code)) return *code;
    if (error.data && error.data->is_object()) {
        if (const auto code = code_member(*error.data, "bizCode")) return *code;
        if (const auto code = code_member(*error.data, "code")) return *code;
    }
    return 1005;
}

ApiError ovapp_error_to_js_error(const ovapp::OvAppError& error) {
    const BizCode biz_code = ovapp_error_biz_code(error);
    log::warn(kLogTarget, "Mapped OvAppError to business code {}: {}", biz_code, ovapp::to_string(error));
    if (error.kind == ovapp::OvAppError::Kind::VeskJSHost && error.data)
        return vesk::host_error(error_code_name(biz_code), biz_code_message(biz_code), *error.data);
    return js_error_with_code(biz_code, error.message);
}

ApiError platform_error_to_js_error(const platform::PlatformError& error) {
    using E = platform::PlatformError::Kind;
    switch (error.kind) {
        case E::Platform: return js_error_with_code(1005, error.text);
        case E::NotSupported: return js_error_with_code(6000, error.text);
        case E::AssetNotFound: return js_error_with_code(1003, error.text);
        case E::InvalidParameter: return js_error_with_code(1002, error.text);
        case E::BusinessError: return js_error_with_code(static_cast<BizCode>(error.code), "business error");
        case E::CallbackDropped: return js_error_with_code(1006, "callback dropped");
        case E::PresenterUnavailable: return js_error_with_code(1001, "page chrome presenter not mounted");
    }
    return js_error_internal(platform::to_string(error));
}

ApiError shell_error_to_js_error(const shell::ShellError& error) {
    using E = shell::ShellError::Kind;
    std::string_view code = "E_INVALID_ARG";
    switch (error.kind) {
        case E::ActionNotFound:
        case E::NotRunning:
        case E::NotFound: code = "E_NOT_FOUND"; break;
        case E::NotInitialized:
        case E::HostOperation:
        case E::StateChangedConcurrently:
        case E::PinsChangedConcurrently:
        case E::Io:
        case E::Unavailable:
        case E::Failed: code = "E_INTERNAL"; break;
        default: break;
    }
    return vesk::host_error(code, shell::to_string(error));
}

std::string_view surface_error_code(SurfaceErrorKind kind) { return kSurfaceKinds[std::to_underlying(kind)].code; }
std::string_view surface_error_reason(SurfaceErrorKind kind) {
    return kSurfaceKinds[std::to_underlying(kind)].reason;
}

ApiError surface_error_to_js(SurfaceErrorKind kind, std::string message) {
    return vesk::host_error(surface_error_code(kind), std::move(message),
                            nlohmann::json{{"code", surface_error_reason(kind)}});
}

ApiError surface_error_to_js_display(SurfaceErrorKind kind, const platform::PlatformError& error) {
    return surface_error_to_js(kind, platform::to_string(error));
}

}  // namespace orvane::logic
