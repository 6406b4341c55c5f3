#include "orvane/platform/host_exit.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace orvane::platform {
namespace {

struct ExitSlot {
    std::mutex mutex;
    std::shared_ptr<const HostExitHandler> handler;
};

ExitSlot& exit_slot() {
    static auto* slot = new ExitSlot;  // used until exit
    return *slot;
}

}  // namespace

void install_exit_hook(HostExitHandler handler) {
    auto next = handler ? std::make_shared<const HostExitHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(exit_slot().mutex);
    exit_slot().handler.swap(next);
}

std::expected<void, PlatformError> request_host_exit(const WindowsAppConfig& /*runtime*/) {
    std::shared_ptr<const HostExitHandler> handler;
    {
        std::lock_guard lock(exit_slot().mutex);
        handler = exit_slot().handler;
    }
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
