#include "orvane/windows/chrome/window_host.h"

#include <memory>
#include <mutex>
#include <utility>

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

// The installed host, kept on the heap while one is installed. Constant-
// initialised and trivially destroyed: a window's thread may still ask for it
// after main returns, and finds none.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<WindowHost>* host = nullptr;
};
constinit Installed g_installed;

}  // namespace

std::shared_ptr<WindowHost> window_host() {
    {
        std::lock_guard lock(g_installed.mutex);
        if (g_installed.host) return *g_installed.host;
    }
    return std::make_shared<WindowHost>();
}

std::shared_ptr<WindowHost> install_window_host(std::shared_ptr<WindowHost> host) {
    auto* kept = host ? new std::shared_ptr<WindowHost>(std::move(host)) : nullptr;
    std::unique_ptr<std::shared_ptr<WindowHost>> previous;
    {
        std::lock_guard lock(g_installed.mutex);
        previous.reset(std::exchange(g_installed.host, kept));
    }
    // The one before goes to the caller, or is released here, outside the lock.
    return previous ? std::move(*previous) : nullptr;
}

InstalledWindowHost::InstalledWindowHost()
    : host_(std::make_shared<WindowHost>()), previous_(install_window_host(host_)) {}

InstalledWindowHost::~InstalledWindowHost() { (void)install_window_host(std::move(previous_)); }

}  // namespace orvane::windows
