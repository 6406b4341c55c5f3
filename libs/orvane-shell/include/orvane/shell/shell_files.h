#pragma once
// The shell's persisted state: the user's Pins ("shell-pins-v1.json") and the
// main window's frame with the sidebar's look ("shell-window-v1.json"), both in
// the shell state directory the host chooses.
//
// Writes are crash-safe: the record goes to "<name>.tmp", the previous file is
// moved to "<name>.bak" only while the replace runs, and the backup is deleted
// on success. At start-up a missing file is restored from a left-over backup
// and an unreadable one is set aside under "<name>.invalid" (".invalid.1",
// ".invalid.2", ... when taken), so the next write starts a fresh file.
//
// Threads: the calls take no locks and keep no state; the owner of a file
// serialises its writes (the shell runtime holds its state lock across them).
// Every call blocks on the disk.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/shell/shell_error.h"

namespace orvane::shell {

inline constexpr std::string_view kPinsFileName = "shell-pins-v1.json";
inline constexpr std::string_view kWindowFileName = "shell-window-v1.json";
// The only Pins file version there is.
inline constexpr std::uint32_t kPinCollectionVersion = 1;
// The sidebar has room for this many Pins.
inline constexpr std::size_t kMaxPins = 8;
// Sidebar width in device-independent pixels when none (or an unusable one) is stored.
inline constexpr double kDefaultSidebarWidth = 148.0;

// What one Pin points at: a mini-app (key = app id) or a bookmark (key = the
// bookmark key the browser shell passes). Equal when kind and key are equal
// byte for byte.
struct ShellPinTarget {
    enum class Kind : std::uint8_t { Ovapp, Bookmark };  // "ovapp", "bookmark"
    Kind kind = Kind::Ovapp;
    std::string key;

    static ShellPinTarget ovapp(std::string key) { return {Kind::Ovapp, std::move(key)}; }
    static ShellPinTarget bookmark(std::string key) { return {Kind::Bookmark, std::move(key)}; }
    friend bool operator==(const ShellPinTarget&, const ShellPinTarget&) = default;
};

// "ovapp" or "bookmark".
std::string_view kind_name(ShellPinTarget::Kind kind);

// The Pins file: version 1 and the Pins in sidebar order.
struct PinCollection {
    std::uint32_t version = kPinCollectionVersion;
    std::vector<ShellPinTarget> items;
    friend bool operator==(const PinCollection&, const PinCollection&) = default;
};

struct SidebarChrome {
    bool expanded = true;
    double expanded_width = kDefaultSidebarWidth;  // "expandedWidth"
    friend bool operator==(const SidebarChrome&, const SidebarChrome&) = default;
};

// The main window's restore geometry, in screen coordinates.
struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;
    friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// The window-state file: the sidebar's look and, once a valid frame was saved,
// the window frame ("window").
struct ShellWindowState {
    SidebarChrome sidebar;
    std::optional<WindowFrame> window;
    friend bool operator==(const ShellWindowState&, const ShellWindowState&) = default;
};

// ---- Checks -------------------------------------------------------------------

// The target with its key trimmed of Unicode white space. A key that is blank
// fails with InvalidState "shell Pin target must not be empty".
std::expected<ShellPinTarget, ShellError> validate_pin_target(const ShellPinTarget& target);

// The collection with every key trimmed, in order. Errors, the first found:
// UnsupportedVersion for a version other than 1; the item's validate_pin_target
// error; InvalidState "shell Pin store contains duplicate targets" when an item
// equals an earlier one after trimming (checked before the limit); PinLimit
// (8) when a ninth item is accepted.
std::expected<PinCollection, ShellError> validate_pin_collection(const PinCollection& collection);

// x and y finite, width and height finite and greater than zero.
bool window_frame_is_valid(const WindowFrame& frame);

// ---- Files ----------------------------------------------------------------------

// The file texts: pretty JSON with two-blank indentation, members in the order
// "version", "items" ("kind" then "key"); "sidebar" ("expanded",
// "expandedWidth"), then "window" ("x", "y", "width", "height", and
// "maximized": true only when maximized) when a frame is stored. No newline
// after the final brace. Errors: InvalidState with the JSON library's text
// (a key that is not valid UTF-8, a float that is not finite).
std::expected<std::string, ShellError> pins_file_text(const PinCollection& collection);
std::expected<std::string, ShellError> window_state_file_text(const ShellWindowState& state);

// Reads a file text. Unknown members are ignored and member order does not
// matter; a missing required member, a member of another JSON type, a "kind"
// other than "ovapp" and "bookmark" and malformed JSON fail with InvalidState
// holding the reader's message (positioned " at line L column C"). The values
// are not checked.
std::expected<PinCollection, ShellError> parse_pins_file(std::string_view text);
std::expected<ShellWindowState, ShellError> parse_window_state_file(std::string_view text);

// Writes the collection to `dir`/shell-pins-v1.json, respectively the state to
// `dir`/shell-window-v1.json, creating `dir` when needed. Errors are Io with one
// of "create {dir}: {error}", "write {temporary}: {error}", "remove {backup}:
// {error}", "backup {target}: {error}", "replace {target}: {error}", or the
// file text's InvalidState. A failed write leaves the previous file in place.
std::expected<void, ShellError> write_pins_file(const std::filesystem::path& dir, const PinCollection& collection);
std::expected<void, ShellError> write_window_state_file(const std::filesystem::path& dir,
                                                        const ShellWindowState& state);

// When `path` does not exist and its backup ("<name>.bak") does, moves the
// backup into place. Nothing to do is success. Error: Io "restore {path}: {error}".
std::expected<void, ShellError> restore_state_file_from_backup(const std::filesystem::path& path);

// Renames `dir`/`name` to the first free name of "<name>.invalid",
// "<name>.invalid.1", ... "<name>.invalid.65535" and gives that path; none when
// the file does not exist. Errors: Io "quarantine {path}: {error}", or "no quarantine filename available for {path}" when every name is
// taken.
std::expected<std::optional<std::filesystem::path>, ShellError> quarantine_state_file(
    const std::filesystem::path& dir, std::string_view name);

// What start-up made of the two files.
struct LoadedShellState {
    PinCollection pins;
    ShellWindowState window;
    friend bool operator==(const LoadedShellState&, const LoadedShellState&) = default;
};

// Start-up read of both files in `dir`; never fails. For each file on its own:
// restore it from its backup when missing; a missing file (or a directory in
// its place) gives the default; a file that cannot be read, parsed or (Pins)
// validated is quarantined and gives the default. The window file keeps a
// stored width only when finite and positive (else 148.0) and a frame only when
// window_frame_is_valid; neither quarantines the file.
LoadedShellState load_shell_state(const std::filesystem::path& dir);

}  // namespace orvane::shell
