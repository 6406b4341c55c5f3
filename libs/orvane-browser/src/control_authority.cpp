#include "orvane/browser/control_authority.h"

#include <cstdio>
#include <cstdlib>

#include "process_state.h"

namespace orvane::browser {
namespace {

detail::ControlAuthoritySlot& authority_slot() { return detail::control_authority_slot(); }

}  // namespace

std::expected<void, BrowserError> require_native_host_authority(const NativeBrowserControlAuthority& authority) {
    if (authority.platform.expired())
        return std::unexpected(BrowserError::from_app(ovapp::OvAppError::unsupported_operation(
            "trusted browser control operation requires live native host authority")));
    return {};
}

std::expected<void, ovapp::OvAppError> install_browser_native_control_authority(
    std::shared_ptr<const NativeBrowserControlAuthority> authority) {
    auto slot = authority_slot().lock();
    if (*slot)
        return std::unexpected(ovapp::OvAppError::runtime("browser native control authority was already installed"));
    *slot = std::move(authority);
    return {};
}

std::shared_ptr<const NativeBrowserControlAuthority> browser_native_control_authority() {
    return authority_slot().get();
}

std::shared_ptr<const NativeBrowserControlAuthority> browser_native_authority() {
    auto authority = authority_slot().get();
    if (!authority) {
        std::fputs("browser native authority must be installed before runtime use\n", stderr);
        std::abort();
    }
    return authority;
}


}  // namespace orvane::browser
