#pragma once
// The argument records of the navigation and device host methods, read from a
// request's params text, and the checks every user of them applies.
//
// Reading errors are InvalidParameter: "Missing input" without params, else
// "Invalid input JSON: " + the reader's message (not JSON, trailing text, not an
// object, a missing required key, a wrong type, a repeated key, an unknown
// leave reason, or an unknown key of OpenUrlOptions).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp::bridge {

struct PageTargetOptions {
    std::optional<std::string> page;
    std::optional<std::string> path;
    std::optional<nlohmann::json> query;
};

struct NavigateBackOptions {
    std::optional<std::uint32_t> delta;
    std::uint32_t delta_or_default() const { return delta.value_or(1); }
};

struct NavigateToAppOptions {
    std::string app_id;
    std::optional<std::string> path;
    std::optional<std::string> page;
    std::optional<nlohmann::json> query;
    std::optional<std::string> channel;
    std::optional<std::string> target_version;
};

struct SetLeaveGuardOptions {
    bool enabled = false;
};

enum class LeaveReason : std::uint8_t { Back, Home };
struct LeaveOptions {
    LeaveReason reason = LeaveReason::Back;
};

struct OpenUrlOptions {
    std::string url;
    std::optional<std::string> target;
};

struct MakePhoneCallParams {
    std::string phone_number;
};

std::expected<PageTargetOptions, OvAppError> read_page_target_options(const std::optional<std::string>& params);
std::expected<NavigateBackOptions, OvAppError> read_navigate_back_options(const std::optional<std::string>& params);
std::expected<NavigateToAppOptions, OvAppError> read_navigate_to_app_options(const std::optional<std::string>& params);
std::expected<SetLeaveGuardOptions, OvAppError> read_set_leave_guard_options(const std::optional<std::string>& params);
std::expected<LeaveOptions, OvAppError> read_leave_options(const std::optional<std::string>& params);
std::expected<OpenUrlOptions, OvAppError> read_open_url_options(const std::optional<std::string>& params);
std::expected<MakePhoneCallParams, OvAppError> read_make_phone_call_params(const std::optional<std::string>& params);

// A present path is refused; a present page must not be blank. Gives the
// page name trimmed, or none.
std::expected<std::optional<std::string>, OvAppError> check_page_target(const std::optional<std::string>& page,
                                                                        const std::optional<std::string>& path);
// check_page_target, a non-empty appId, and a targetVersion that is a semantic
// version after trimming; a blank targetVersion counts as absent. Gives the
// options with page and targetVersion trimmed (or dropped when blank).
std::expected<NavigateToAppOptions, OvAppError> check_navigate_to_app(NavigateToAppOptions options);
// The url, trimmed and non-empty.
std::expected<std::string, OvAppError> check_open_url(const OpenUrlOptions& options);

enum class OpenUrlTarget : std::uint8_t { Self, NewBrowserTab, Aside, External };
// Trimmed, ASCII lower-cased, then mapped; none is External; an unknown word is
// External after a warning.
OpenUrlTarget open_url_target(const std::optional<std::string>& target);

}  // namespace orvane::ovapp::bridge
