#include "orvane/windows/chrome/window_host.h"

#include <orvane/base/hook_slot.h>

namespace orvane::windows {

namespace ws = ostrel::winsys;

std::shared_ptr<HostWindow> WindowHost::open(ws::Hwnd handle) {
    std::lock_guard lock(mutex_);
    auto& entry = windows_[handle];
    if (!entry.window) entry.window = std::make_shared<HostWindow>(handle);
    entry.opened = true;
    return entry.window;
}

std::shared_ptr<HostWindow> WindowHost::window(ws::Hwnd handle) {
    std::lock_guard lock(mutex_);
    auto& entry = windows_[handle];
    if (!entry.window) entry.window = std::make_shared<HostWindow>(handle);
    return entry.window;
}

std::shared_ptr<HostWindow> WindowHost::find(ws::Hwnd handle) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second.window;
}

void WindowHost::forget(ws::Hwnd handle) {
    std::shared_ptr<HostWindow> gone;
    {
        std::lock_guard lock(mutex_);
        if (auto node = windows_.extract(handle)) gone = std::move(node.mapped().window);
    }
    // The records are released here, outside the lock.
}

void WindowHost::forget_if_empty(ws::Hwnd handle) {
    std::shared_ptr<HostWindow> gone;
    {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(handle);
        // A record made since the take keeps the window, and so does its opening.
        if (it == windows_.end() || it->second.opened || !it->second.window->empty()) return;
        gone = std::move(it->second.window);
        windows_.erase(it);
    }
}

std::vector<std::shared_ptr<HostWindow>> WindowHost::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<HostWindow>> all;
    all.reserve(windows_.size());
    for (const auto& [handle, entry] : windows_) all.push_back(entry.window);
    return all;
}

std::size_t WindowHost::size() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

namespace {

// Leaked: a window's thread may still reach the host after main returns.
base::HookSlot<WindowHost>& installed_host() {
    static auto* slot = new base::HookSlot<WindowHost>();
    return *slot;
}

const std::shared_ptr<WindowHost>& process_host() {
    // Leaked, as the slot above: a window's thread may still reach it after main returns.
    static auto* host = new std::shared_ptr<WindowHost>(std::make_shared<WindowHost>());
    return *host;
}

}  // namespace

std::shared_ptr<WindowHost> window_host() {
    if (auto host = installed_host().get()) return host;
    return process_host();
}

std::shared_ptr<WindowHost> install_window_host(std::shared_ptr<WindowHost> host) {
    auto slot = installed_host().lock();
    std::swap(*slot, host);
    return host;
}

}  // namespace orvane::windows
