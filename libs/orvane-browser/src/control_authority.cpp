#include "orvane/browser/control_authority.h"

#include <cstdio>
#include <cstdlib>

#include "process_state.h"

namespace orvane::browser {
namespace {


}  // namespace

std::expected<void, BrowserError> require_native_host_authority(const NativeBrowserControlAuthority& authority) {
    if (authority.platform.expired())
        return std::unexpected(BrowserError::from_app(ovapp::OvAppError::unsupported_operation(
            "trusted browser control operation requires live native host authority")));
    return {};
}

std::expected<void, ovapp::OvAppError> install_browser_native_control_authority(
    std::shared_ptr<const NativeBrowserControlAuthority> authority) {
    if (!authority) return {};
    if (!detail::StateRef()->installed.set_once(&detail::Installed::control_authority, authority))
        return std::unexpected(ovapp::OvAppError::runtime("browser native control authority was already installed"));
    return {};
}

std::shared_ptr<const NativeBrowserControlAuthority> browser_native_control_authority() {
    return detail::StateRef()->installed.get(&detail::Installed::control_authority);
}

std::shared_ptr<const NativeBrowserControlAuthority> browser_native_authority() {
    auto authority = detail::StateRef()->installed.get(&detail::Installed::control_authority);
    if (!authority) {
        std::fputs("browser native authority must be installed before runtime use\n", stderr);
        std::abort();
    }
    return authority;
}


}  // namespace orvane::browser
