#include "orvane/platform/host_exit.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "process_state.h"

namespace orvane::platform {

void install_exit_hook(HostExitHandler handler) {
    detail::StateRef()->exit.install(handler ? std::make_shared<const HostExitHandler>(std::move(handler)) : nullptr);
}

std::expected<void, PlatformError> request_host_exit(const WindowsAppConfig& /*runtime*/) {
    const auto handler = detail::StateRef()->exit.get();
    if (!handler) {
        // No loop to end: leave now, without running static destructors that
        // other threads may still be using.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    (*handler)();
    return {};
}

}  // namespace orvane::platform
