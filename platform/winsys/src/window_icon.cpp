/*
 * Keeps a small and a big icon in each window's record as shared images. Setting one goes through
 * update_record, so the swap happens under the system lock and the change listener hears of it
 * afterwards; reading takes the same lock.
 */
#include <ostrel/winsys/window_icon.h>

#include <utility>

#include "state.h"

namespace ostrel::winsys {

std::expected<std::shared_ptr<const Image>, Error> set_window_icon(Hwnd hwnd, IconKind kind,
                                                                   std::shared_ptr<const Image> icon) {
    const auto slot = std::to_underlying(kind);
    if (slot > std::to_underlying(IconKind::Big)) return std::unexpected(Error::InvalidArgument);
    if (icon && (icon->empty() || icon->pixels.size() != std::size_t(icon->width) * std::size_t(icon->height)))
        return std::unexpected(Error::InvalidArgument);
    std::shared_ptr<const Image> previous;
    auto changed = detail::update_record(hwnd, [&](detail::WindowRecord& w) {
        // A null icon clears the slot. The old image moves out to the caller, so its pixels are
        // not freed under the lock.
        previous = std::exchange(w.icons[slot], std::move(icon));
    });
    if (!changed) return std::unexpected(changed.error());
    return previous;
}

std::shared_ptr<const Image> window_icon(Hwnd hwnd, IconKind kind) {
    const auto slot = std::to_underlying(kind);
    if (slot > std::to_underlying(IconKind::Big)) return nullptr;
    std::lock_guard lock(detail::sys().mutex);
    const auto w = detail::find_locked(hwnd);
    return w ? w->icons[slot] : nullptr;
}

}  // namespace ostrel::winsys
