#pragma once
// The app commands: doctor, screenshot, windows, mouse and key act on the host
// app's own windows through the methods app.doctor, app.screenshot,
// app.windows, app.mouse and app.keyboard. The command-line entry parses them
// into an AppCommand (command_line.cpp holds their grammar) and runs it here.
//
// run_app_command prints results on standard output (JSON with --json as one
// compact line) and warnings on standard error; failures come back as the
// error for "Error: " and the exit code. Blocking; the command-line thread.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/control/endpoint.h"
#include "orvane/control/failure_kinds.h"

namespace orvane::control {

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class KeyModifier : std::uint8_t { Command, Shift, Option, Control };

// Command-line value and wire name: "left", "right", "middle".
std::string_view to_string(MouseButton button) noexcept;
// "command", "shift", "option", "control".
std::string_view to_string(KeyModifier modifier) noexcept;

struct DoctorCommand {
    bool json = false;
};
struct ScreenshotCommand {
    std::optional<std::string> window;
    std::optional<std::string> output;  // "-": standard output
    bool json = false;
};
struct WindowsCommand {
    bool json = false;
};

struct TargetOptions {
    std::optional<std::string> window;  // a window id as typed
    bool json = false;
};

// Coordinates are sent as JSON numbers; a value that is not finite as null.
struct MouseMove {
    double x = 0, y = 0;
    TargetOptions target;
};
struct MouseDown {
    double x = 0, y = 0;
    MouseButton button = MouseButton::Left;
    TargetOptions target;
};
struct MouseUp {
    double x = 0, y = 0;
    MouseButton button = MouseButton::Left;
    TargetOptions target;
};
struct MouseClick {
    double x = 0, y = 0;
    MouseButton button = MouseButton::Left;
    std::uint8_t click_count = 1;  // 0 is refused before anything is sent
    TargetOptions target;
};
struct MouseDrag {
    double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    MouseButton button = MouseButton::Left;
    TargetOptions target;
};
struct MouseScroll {
    double x = 0, y = 0, dx = 0, dy = 0;
    TargetOptions target;
};
using MouseCommand = std::variant<MouseMove, MouseDown, MouseUp, MouseClick, MouseDrag, MouseScroll>;

struct KeyType {
    std::string text;
    TargetOptions target;
};
struct KeyPress {
    std::string key;  // sent as given; the host decides what it accepts
    std::vector<KeyModifier> modifiers;
    TargetOptions target;
};
using KeyCommand = std::variant<KeyType, KeyPress>;

using AppCommand = std::variant<DoctorCommand, ScreenshotCommand, WindowsCommand, MouseCommand, KeyCommand>;

struct AppCommandContext {
    std::string platform;  // "linux": names the default screenshot file and the modifier warning
    const ControlClient& client;
};

// One request per command (two for click: a move, then the click; the second
// only after the first succeeded). Errors: the client's, unchanged;
// "--click-count must be greater than zero" (nothing sent); those of
// decode_screenshot_payload, write_screenshot and to_json_text.
CommandResult run_app_command(const AppCommandContext& context, const AppCommand& command);

}  // namespace orvane::control
