#pragma once
// A window's icons, as the desktop shows them: the small one in its caption
// and window lists, the big one in the task switcher. With a display the
// presenter hands both to the desktop in one property; headless they are
// only kept, and read back with window_icon.
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <cstdint>
#include <expected>
#include <memory>

namespace ostrel::winsys {

enum class IconKind : std::uint8_t { Small = 0, Big = 1 };

// Sets one of the window's icons (null clears it) and returns the one it
// replaced. Any thread. Errors: InvalidWindow; InvalidArgument for an empty
// image or one whose pixels do not match its size.
std::expected<std::shared_ptr<const Image>, Error> set_window_icon(Hwnd hwnd, IconKind kind,
                                                                   std::shared_ptr<const Image> icon);

// The window's icon of that kind; null when it has none or is no window.
std::shared_ptr<const Image> window_icon(Hwnd hwnd, IconKind kind);

}  // namespace ostrel::winsys
