#include "orvane/ovapp/bridge/navigator_options.h"

#include <array>
#include <string_view>

#include <orvane/base/json_read_helpers.h>
#include <orvane/base/json_reader.h>
#include <orvane/base/json_record.h>
#include <orvane/base/text.h>
#include <fmt/format.h>
#include <orvane/log/tagged_log.h>
#include <orvane/update/version.h>

namespace orvane::ovapp::bridge {
namespace {

using json::Reader;
using json::Status;

// Reads one record from the params text with `read(r)`.
template <class T, class F>
std::expected<T, OvAppError> read_params(const std::optional<std::string>& params, F&& read) {
    if (!params) return std::unexpected(OvAppError::invalid_parameter("Missing input"));
    T out;
    auto st = json::parse_document(*params, [&](Reader& r) -> json::Result<bool> {
        auto s = read(r, out);
        if (!s) return std::unexpected(s.error());
        return true;
    });
    if (!st) return std::unexpected(OvAppError::invalid_parameter("Invalid input JSON: " + st.error().to_string()));
    return out;
}

Status opt_string(Reader& r, std::optional<std::string>& out) {
    return json::read_optional(r, out, [&] { return r.read_string(); });
}
Status opt_any(Reader& r, std::optional<nlohmann::json>& out) {
    return json::read_optional(r, out, [&] { return r.read_any(); });
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string(base::trim_white_space(*text));
}

}  // namespace

std::expected<PageTargetOptions, OvAppError> read_page_target_options(const std::optional<std::string>& params) {
    static constexpr json::Field kFields[] = {{"page"}, {"path"}, {"query"}};
    static constexpr json::RecordSpec kSpec{"PageTargetOptions", kFields};
    return read_params<PageTargetOptions>(params, [](Reader& r, PageTargetOptions& o) -> Status {
        // The positional form names all three fields, nulls included.
        const bool positional = r.peek() == json::Token::Array;
        std::size_t elements = 0;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
            ++elements;
            switch (i) {
                case 0: return opt_string(r, o.page);
                case 1: return opt_string(r, o.path);
                default: return opt_any(r, o.query);
            }
        });
        if (st && positional && elements < std::size(kFields))
            return std::unexpected(r.error(fmt::format("invalid length {}, expected {}", elements,
                                                       json::struct_with_elements(kSpec.name, std::size(kFields)))));
        return st;
    });
}

std::expected<NavigateBackOptions, OvAppError> read_navigate_back_options(const std::optional<std::string>& params) {
    static constexpr json::Field kFields[] = {{"delta"}};
    static constexpr json::RecordSpec kSpec{"NavigateBackOptions", kFields};
    return read_params<NavigateBackOptions>(params, [](Reader& r, NavigateBackOptions& o) {
        return json::read_record(r, kSpec, [&](std::size_t) -> Status {
            return json::read_optional(r, o.delta, [&]() -> json::Result<std::uint32_t> {
                auto v = r.read_unsigned(UINT32_MAX, "u32");
                if (!v) return std::unexpected(v.error());
                return static_cast<std::uint32_t>(*v);
            });
        });
    });
}

std::expected<NavigateToAppOptions, OvAppError> read_navigate_to_app_options(const std::optional<std::string>& params) {
    static constexpr json::Field kFields[] = {{"appId", true}, {"path"},    {"page"},
                                              {"query"},       {"channel"}, {"targetVersion"}};
    static constexpr json::RecordSpec kSpec{"NavigateToAppOptions", kFields};
    return read_params<NavigateToAppOptions>(params, [](Reader& r, NavigateToAppOptions& o) {
        return json::read_record(r, kSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return json::read_into(o.app_id, r.read_string());
                case 1: return opt_string(r, o.path);
                case 2: return opt_string(r, o.page);
                case 3: return opt_any(r, o.query);
                case 4: return opt_string(r, o.channel);
                default: return opt_string(r, o.target_version);
            }
        });
    });
}

std::expected<SetLeaveGuardOptions, OvAppError> read_set_leave_guard_options(const std::optional<std::string>& params) {
    static constexpr json::Field kFields[] = {{"enabled", true}};
    static constexpr json::RecordSpec kSpec{"SetLeaveGuardOptions", kFields};
    return read_params<SetLeaveGuardOptions>(params, [](Reader& r, SetLeaveGuardOptions& o) {
        return json::read_record(r, kSpec, [&](std::size_t) { return json::read_into(o.enabled, r.read_bool()); });
    });
}

std::expected<LeaveOptions, OvAppError> read_leave_options(const std::optional<std::string>& params) {
    static constexpr json::Field kFields[] = {{"reason", true}};
    static constexpr json::RecordSpec kSpec{"LeaveOptions", kFields};
    static constexpr std::string_view kWords[] = {"back", "home"};
    return read_params<LeaveOptions>(params, [](Reader& r, LeaveOptions& o) {
        return json::read_record(r, kSpec,
                                 [&](std::size_t) { return json::read_into(o.reason, json::read_word<LeaveReason>(r, kWords)); });
    });
}

std::expected<OpenUrlOptions, OvAppError> read_open_url_options(const std::optional<std::string>& params) {
    static constexpr json::Field kFields[] = {{"url", true}, {"target"}};
    static constexpr json::RecordSpec kSpec{"OpenUrlOptions", kFields, json::UnknownKeys::Refuse};
    return read_params<OpenUrlOptions>(params, [](Reader& r, OpenUrlOptions& o) {
        return json::read_record(r, kSpec, [&](std::size_t i) -> Status {
            if (i == 0) return json::read_into(o.url, r.read_string());
            return opt_string(r, o.target);
        });
    });
}

std::expected<MakePhoneCallParams, OvAppError> read_make_phone_call_params(const std::optional<std::string>& params) {
    static constexpr json::Field kFields[] = {{"phoneNumber", true}};
    static constexpr json::RecordSpec kSpec{"MakePhoneCallParams", kFields};
    return read_params<MakePhoneCallParams>(params, [](Reader& r, MakePhoneCallParams& o) {
        return json::read_record(r, kSpec, [&](std::size_t) { return json::read_into(o.phone_number, r.read_string()); });
    });
}

std::expected<std::optional<std::string>, OvAppError> check_page_target(const std::optional<std::string>& page,
                                                                        const std::optional<std::string>& path) {
    if (path) return std::unexpected(OvAppError::invalid_parameter("path is not supported; pass the configured page name in page"));
    auto name = trimmed(page);
    if (name && name->empty())
        return std::unexpected(OvAppError::invalid_parameter("page must be a non-empty configured page name"));
    return name;
}

std::expected<NavigateToAppOptions, OvAppError> check_navigate_to_app(NavigateToAppOptions options) {
    auto page = check_page_target(options.page, options.path);
    if (!page) return std::unexpected(page.error());
    options.page = std::move(*page);
    if (options.app_id.empty()) return std::unexpected(OvAppError::invalid_parameter("navigateToApp requires appId"));
    options.target_version = trimmed(options.target_version);
    if (options.target_version && options.target_version->empty()) options.target_version.reset();
    if (options.target_version && !update::parse_semantic_version(*options.target_version))
        return std::unexpected(
            OvAppError::invalid_parameter("targetVersion must be semantic version: " + *options.target_version));
    return options;
}

std::expected<std::string, OvAppError> check_open_url(const OpenUrlOptions& options) {
    auto url = std::string(base::trim_white_space(options.url));
    if (url.empty()) return std::unexpected(OvAppError::invalid_parameter("openUrl requires url"));
    return url;
}

OpenUrlTarget open_url_target(const std::optional<std::string>& target) {
    if (!target) return OpenUrlTarget::External;
    const auto word = base::ascii_lower(base::trim_white_space(*target));
    if (word == "self") return OpenUrlTarget::Self;
    if (word == "new_browser_tab") return OpenUrlTarget::NewBrowserTab;
    if (word == "aside") return OpenUrlTarget::Aside;
    if (word == "external") return OpenUrlTarget::External;
    log::emit_tagged(log::LogTag::Native, log::Level::Warn,
                     fmt::format("Invalid openURL target='{}', fallback to external", *target));
    return OpenUrlTarget::External;
}

}  // namespace orvane::ovapp::bridge
