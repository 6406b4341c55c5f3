#include "orvane/host/host_errors.h"

#include <fmt/format.h>

#include "orvane/base/json_text.h"
#include "orvane/service/native_runtime.h"

namespace orvane::host {
namespace {

std::string debug_quoted(std::string_view text) { return json::debug_quote(text); }

std::string with_payload(std::string_view name, std::string_view payload) {
    return fmt::format("{}({})", name, payload);
}

}  // namespace

std::string to_string(const HostServiceError& e) {
    using K = HostServiceError::Kind;
    switch (e.kind) {
        case K::InvalidRequest: return "invalid request: " + e.text;
        case K::PermissionDenied: return "permission denied: " + e.text;
        case K::NotFound: return "not found: " + e.text;
        case K::Io: return "I/O error: " + e.io.message();
        case K::Platform: return "platform error: " + e.text;
        case K::Internal: return "internal error: " + e.text;
    }
    return {};
}

HostServiceError platform_error_to_host_error(const platform::PlatformError& e) {
    using K = platform::PlatformError::Kind;
    switch (e.kind) {
        case K::Platform: return HostServiceError::platform(e.text);
        case K::NotSupported:
        case K::InvalidParameter: return HostServiceError::invalid_request(e.text);
        case K::AssetNotFound: return HostServiceError::not_found(e.text);
        case K::BusinessError: return HostServiceError::platform(fmt::format("business error: code {}", e.code));
        case K::CallbackDropped: return HostServiceError::internal("platform callback dropped");
        case K::PresenterUnavailable: return HostServiceError::platform("page chrome presenter not mounted");
    }
    return HostServiceError::internal("unknown platform error");
}

HostServiceError join_error_to_host_error(std::string_view failure) {
    return HostServiceError::internal(fmt::format("task failed: {}", failure));
}

std::string platform_error_text(const platform::PlatformError& e) { return platform::to_string(e); }

std::string route_audience_conflict_text(std::string_view route, std::string_view first, std::string_view second) {
    return fmt::format("route '{}' was registered with conflicting audiences {} and {}", route, first, second);
}

std::expected<std::filesystem::path, HostServiceError> app_data_dir() {
    auto dir = service::app_data_dir();
    if (!dir) return std::unexpected(HostServiceError::internal(to_string(dir.error())));
    return *dir;
}

std::string debug_string(const HostServiceError& e) {
    using K = HostServiceError::Kind;
    switch (e.kind) {
        case K::InvalidRequest: return with_payload("InvalidRequest", debug_quoted(e.text));
        case K::PermissionDenied: return with_payload("PermissionDenied", debug_quoted(e.text));
        case K::NotFound: return with_payload("NotFound", debug_quoted(e.text));
        case K::Io:
            return with_payload("Io", fmt::format("Os {{ code: {}, message: {} }}", e.io.value(),
                                                  debug_quoted(e.io.message())));
        case K::Platform: return with_payload("Platform", debug_quoted(e.text));
        case K::Internal: return with_payload("Internal", debug_quoted(e.text));
    }
    return {};
}

std::string debug_string(const AppStartError& e) {
    using K = AppStartError::Kind;
    switch (e.kind) {
        case K::Platform: return with_payload("Platform", platform::debug_string(e.platform_error));
        case K::Runtime: return with_payload("Runtime", debug_string(e.runtime));
        case K::MissingOvApp: return "MissingOvApp";
        case K::OpenOvApp: return with_payload("OpenOvApp", debug_quoted(e.text));
        case K::OpenBrowser: return with_payload("OpenBrowser", debug_quoted(e.text));
        case K::OpenTerminal: return with_payload("OpenTerminal", debug_quoted(e.text));
        case K::InvalidUi: return with_payload("InvalidUi", debug_quoted(e.text));
        case K::ControlContent: return with_payload("ControlContent", debug_quoted(e.text));
        case K::AppIcon:
            return fmt::format("AppIcon {{ path: {}, message: {} }}", debug_quoted(e.path.string()), debug_quoted(e.text));
    }
    return {};
}

}  // namespace orvane::host
