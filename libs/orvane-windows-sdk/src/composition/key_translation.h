#pragma once
// A page's keys as the engine's own key events ("Input.dispatchKeyEvent"):
// the surface window gets the window system's key messages, and the engine
// acts on a key by its DOM names and its modifiers, not by the Windows code
// alone (a Tab sent as code 9 alone types a tab character instead of moving
// the focus).
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/shortcuts.h"

namespace orvane::windows {

enum class SurfaceKeyKind : std::uint8_t { Down, Up, Char };

struct SurfaceKey {
    SurfaceKeyKind kind = SurfaceKeyKind::Down;
    // The virtual key of a Down or Up; the character (a Unicode scalar) of a Char.
    std::uint32_t code = 0;
    KeyModifiers modifiers;
    bool repeat = false;  // a Down while the key was down already
};

// The parameters of the engine's key event for one key message: "rawKeyDown"
// and "keyUp" carry the key's DOM key, code and modifiers and no text; "char"
// carries the text it types. None for a character that types nothing in a
// browser: control characters but Return (which activates and breaks lines),
// and characters typed with Ctrl held but not AltGr (Ctrl+A selects, it does
// not type).
std::optional<nlohmann::ordered_json> engine_key_event(const SurfaceKey& key);

// The keys a browser window handles itself, before its page: reload (F5,
// Ctrl+R, the reload key), back and forward (Alt+Left, Alt+Right and the
// history keys), and the keys its window's own parts take: find (Ctrl+F, F3,
// Shift+F3, Ctrl+G, Ctrl+Shift+G), which gives its find bar the keys, and
// zoom (Ctrl with plus, minus or 0, on the main keys or the keypad), and the
// developer tools (F12, Ctrl+Shift+I), which open in a window of their own.
// None for a key the page gets.
enum class BrowserKey : std::uint8_t { Reload, Back, Forward, Find, Zoom, DeveloperTools };
std::optional<BrowserKey> match_browser_key(std::uint32_t vk, KeyModifiers modifiers);

// The key a Find, Zoom or DeveloperTools key is pressed as in the browser's window: a keypad plus,
// minus or 0 as the main key's (the window takes Ctrl with those).
std::uint32_t window_key_code(std::uint32_t vk);

// The engine's modifier bits: 1 Alt, 2 Ctrl, 8 Shift.
int engine_modifiers(KeyModifiers modifiers);

}  // namespace orvane::windows
