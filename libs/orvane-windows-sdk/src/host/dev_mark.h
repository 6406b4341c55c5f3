#pragma once
// The development-service mark: a small red pill in the bottom-right corner of
// every top-level host window while the host talks to a development service.
// A layered, click-through, never-activated popup owned by the host window.
//
// Threads: the update, remove and raise calls run on the host window's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>


namespace orvane::windows {

class HostWindow;

inline constexpr std::string_view kDevMarkClass = "OrvaneDevServiceMark";
inline constexpr std::string_view kDevMarkTitle = "Orvane Dev";
// WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT
inline constexpr std::uint32_t kDevMarkExStyle = 0x080800A0;
inline constexpr std::uint32_t kDevMarkColor = 0xC62828;  // RGB(198, 40, 40)

// What the mark is made of: the development service URL, the two flags of the
// service environment (in use; must not be marked) and the runner switch.
struct DevMarkInputs {
    std::optional<std::string> url;
    bool service_in_use = false;
    bool unmarked = false;
    bool runner = false;
};
// From the application context and the environment.
DevMarkInputs current_dev_mark_inputs();

// The port of a "ws://" or "wss://" URL's authority; none otherwise.
std::optional<std::uint16_t> dev_service_port(std::string_view url);
// "DEV", "DEV <port>" or "<port>"; none when no mark is shown.
std::optional<std::string> dev_mark_label(const DevMarkInputs& inputs);

// The mark's screen rectangle for a host window's screen rectangle and DPI;
// none when the window is narrower or lower than 200 pixels.
std::optional<ostrel::winsys::Rect> dev_mark_rect(const ostrel::winsys::Rect& window, std::uint32_t dpi,
                                                  std::string_view label);
// The mark's premultiplied pixels at its size.
ostrel::winsys::Image draw_dev_mark(std::int32_t width, std::int32_t height, std::uint32_t dpi, std::string_view label);

// The window's procedure keeps its mark (moves, shows, destruction) on its HostWindow.
void update_dev_service_mark(HostWindow& host);
void remove_dev_service_mark(HostWindow& host);
void raise_dev_service_mark(ostrel::winsys::Hwnd host);
// The host window's mark window, while it has one.
std::optional<ostrel::winsys::Hwnd> dev_service_mark(ostrel::winsys::Hwnd host);

// Tests replace what current_dev_mark_inputs reads; none restores it.
void set_dev_mark_inputs_for_tests(std::optional<DevMarkInputs> inputs);

}  // namespace orvane::windows
