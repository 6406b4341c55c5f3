#pragma once
// The About item of every host window's system menu and the About box it
// shows: a small modal dialog of our window system (title, the product's
// name, its version, the app icon and one OK button) over the host window.
//
// Threads: the host window's own thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

namespace orvane::windows {

inline constexpr std::uint32_t kAboutCommand = 0x7100;
inline constexpr std::string_view kAboutBoxClass = "OrvaneAboutBox";

struct AboutContent {
    std::string title;
    std::string instruction;
    std::string content;
    std::optional<ostrel::winsys::Image> icon;  // 64 × 64 from a file, or the process's 48 × 48 icon
};

// The box's texts for a product name (blank: "Orvane") and version.
AboutContent about_content(std::optional<std::string_view> display_name, std::optional<std::string_view> version);
// The same from the installed host configuration, with the process's large
// application icon.
AboutContent configured_about_content();

// WM_CREATE: the About item and a separator first in the system menu, when
// the window has one with items.
void add_about_item(ostrel::winsys::Hwnd window);
// WM_SYSCOMMAND 0x7100: shows the box over `owner` and returns when it is
// dismissed (OK, Enter, Escape, Space or closing it). The owner is disabled
// meanwhile. False when the box could not be made.
bool show_about_box(ostrel::winsys::Hwnd owner, const AboutContent& content);

// What a shown box holds (tests and accessibility read it); none for other windows.
std::optional<AboutContent> about_box_content(ostrel::winsys::Hwnd box);

}  // namespace orvane::windows
