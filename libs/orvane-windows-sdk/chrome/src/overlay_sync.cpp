/*
 * Holds one callback, kept with the window host, that sync_window_overlays runs for a window and
 * an optional owner key. Installing another replaces it, and an empty one removes it.
 */
#include "orvane/windows/chrome/overlay_sync.h"

#include "orvane/windows/chrome/window_host.h"

#include <memory>
#include <mutex>

namespace orvane::windows::chrome {
namespace {

struct OverlaySyncSlot {
    std::mutex lock;
    std::shared_ptr<const WindowOverlaySync> sync;
};
std::shared_ptr<OverlaySyncSlot> overlay_sync_slot() { return window_host()->own<OverlaySyncSlot>(); }

}  // namespace

void install_window_overlay_sync(WindowOverlaySync sync) {
    auto shared = sync ? std::make_shared<const WindowOverlaySync>(std::move(sync)) : nullptr;
    const auto slot = overlay_sync_slot();
    std::lock_guard guard(slot->lock);
    slot->sync = std::move(shared);
}

void sync_window_overlays(HostWindow& window, std::optional<std::string_view> owner_key) {
    std::shared_ptr<const WindowOverlaySync> sync;
    {
        const auto slot = overlay_sync_slot();
        std::lock_guard guard(slot->lock);
        // Copied so that the callback runs after the lock is released: it may install another sync
        // without a deadlock, and the copy keeps it alive meanwhile.
        sync = slot->sync;
    }
    if (sync) (*sync)(window, owner_key);
}

}  // namespace orvane::windows::chrome
