#include "orvane/browser/control_authority.h"

#include "browser_testing.h"

#include <mutex>

namespace orvane::browser {
namespace {

struct AuthoritySlot {
    std::mutex mutex;
    std::shared_ptr<const NativeBrowserControlAuthority> value;
};

AuthoritySlot& authority_slot() {
    static auto* slot = new AuthoritySlot;  // read by detached threads until exit
    return *slot;
}

}  // namespace

std::expected<void, BrowserError> require_native_host_authority(const NativeBrowserControlAuthority& authority) {
    if (authority.platform.expired())
        return std::unexpected(BrowserError{"trusted browser control operation requires live native host authority"});
    return {};
}

std::expected<void, std::string> install_browser_native_control_authority(
    std::shared_ptr<const NativeBrowserControlAuthority> authority) {
    std::lock_guard lock(authority_slot().mutex);
    if (authority_slot().value) return std::unexpected(std::string("browser native control authority was already installed"));
    authority_slot().value = std::move(authority);
    return {};
}

std::shared_ptr<const NativeBrowserControlAuthority> browser_native_control_authority() {
    std::lock_guard lock(authority_slot().mutex);
    return authority_slot().value;
}

}  // namespace orvane::browser

namespace orvane::browser::testing {
void reset_browser_native_control_authority() {
    std::shared_ptr<const NativeBrowserControlAuthority> old;
    std::lock_guard lock(authority_slot().mutex);
    old.swap(authority_slot().value);
}
}  // namespace orvane::browser::testing
