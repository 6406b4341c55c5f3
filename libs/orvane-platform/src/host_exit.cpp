#include "orvane/platform/host_exit.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "orvane/windows/hook_slot.h"

namespace orvane::platform {
namespace {

using ExitSlot = windows::HookSlot<const HostExitHandler>;

ExitSlot& exit_slot() {
    static auto* slot = new ExitSlot;  // used until exit
    return *slot;
}

}  // namespace

void install_exit_hook(HostExitHandler handler) {
    exit_slot().install(handler ? std::make_shared<const HostExitHandler>(std::move(handler)) : nullptr);
}

std::expected<void, PlatformError> request_host_exit(const WindowsAppConfig& /*runtime*/) {
    const auto handler = exit_slot().get();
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
