#pragma once
// The shell notice: a small non-activating banner over the top centre of a host
// window (an exclamation badge, a one-line title, a message of a few lines)
// that goes away after three seconds or when clicked. At most one per owner
// window; a new one replaces the old.
//
// Threads: post_shell_notice from any thread; the rest on the owner window's
// thread (the notice is an owned window of it). A shown notice is a record of
// the owner's HostWindow.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/host_backend.h>

#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {

inline constexpr std::string_view kShellNoticeClass = "OrvaneShellNotice";
inline constexpr std::uintptr_t kShellNoticeTimerId = 23065;
inline constexpr std::uint32_t kShellNoticeMillis = 3000;
inline constexpr std::int32_t kShellNoticeHeight = 88;

// The notice's rectangle in the owner's client pixels for a client area of that
// size; none when the area is too small (narrower than 268 or lower than 136).
std::optional<ostrel::winsys::Rect> shell_notice_rect(std::int32_t client_width, std::int32_t client_height);

// The notice's picture, width × 88, premultiplied with transparent corners.
ostrel::winsys::Image render_shell_notice(std::int32_t width, std::string_view title, std::string_view message,
                                          const chrome::ChromePalette& palette);

// Posts the notice to the owner's thread; nothing when title and message are
// both blank, the request dropped when the post fails.
void post_shell_notice(WindowHandle owner, std::string title, std::string message);
// On the owner's thread: replaces the owner's notice with a new one.
void show_shell_notice(WindowHandle owner, const std::string& title, const std::string& message);
// Removes and destroys the owner's notice.
void dismiss_shell_notice(WindowHandle owner);
// The owner's notice window, if it has one.
std::optional<WindowHandle> shell_notice_of(WindowHandle owner);

}  // namespace orvane::windows
