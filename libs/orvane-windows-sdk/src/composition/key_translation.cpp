/*
 * Turns the window system's key messages into parameters for the engine's key events, and picks
 * out the keys the browser handles itself. Matching and remapping of browser keys work on the bare
 * virtual key and modifiers, while engine_key_event builds the JSON for the page. A Char message
 * takes a short path that filters and encodes one character. A Down or Up goes through dom_names,
 * which combines a table, computed ranges and the US layout. Apart from the Caps Lock state read
 * there, the code keeps nothing between calls.
 */
#include "composition/key_translation.h"

#include <array>
#include <string>
#include <string_view>

#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/window_system.h>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

constexpr std::uint32_t kKeypadZero = 0x60, kKeypadAdd = 0x6B, kKeypadSubtract = 0x6D;

struct NamedKey {
    std::uint32_t vk;
    std::string_view key;   // the DOM key; empty: the character the key types
    std::string_view code;  // the DOM code of the key's place on a US keyboard
    int location = 0;       // 1 the left one of a pair, 3 the number pad
};

// Letters, digits, keypad digits and function keys have no row because dom_names computes them.
// Keep the array size in step with the rows: too many do not compile, too few leave blank entries
// at the end.
constexpr std::array<NamedKey, 42> kNamedKeys{{
    {ws::VK_BACK, "Backspace", "Backspace"},
    {ws::VK_TAB, "Tab", "Tab"},
    {ws::VK_RETURN, "Enter", "Enter"},
    {ws::VK_SHIFT, "Shift", "ShiftLeft", 1},
    {ws::VK_CONTROL, "Control", "ControlLeft", 1},
    {ws::VK_MENU, "Alt", "AltLeft", 1},
    {0x13, "Pause", "Pause"},
    {ws::VK_CAPITAL, "CapsLock", "CapsLock"},
    {ws::VK_ESCAPE, "Escape", "Escape"},
    {ws::VK_SPACE, "", "Space"},
    {ws::VK_PRIOR, "PageUp", "PageUp"},
    {ws::VK_NEXT, "PageDown", "PageDown"},
    {ws::VK_END, "End", "End"},
    {ws::VK_HOME, "Home", "Home"},
    {ws::VK_LEFT, "ArrowLeft", "ArrowLeft"},
    {ws::VK_UP, "ArrowUp", "ArrowUp"},
    {ws::VK_RIGHT, "ArrowRight", "ArrowRight"},
    {ws::VK_DOWN, "ArrowDown", "ArrowDown"},
    {0x2D, "Insert", "Insert"},
    {ws::VK_DELETE, "Delete", "Delete"},
    {ws::VK_LWIN, "Meta", "MetaLeft", 1},
    {0x5D, "ContextMenu", "ContextMenu"},
    {0x6A, "*", "NumpadMultiply", 3},
    {0x6B, "+", "NumpadAdd", 3},
    {0x6D, "-", "NumpadSubtract", 3},
    {0x6E, ".", "NumpadDecimal", 3},
    {0x6F, "/", "NumpadDivide", 3},
    {0x90, "NumLock", "NumLock"},
    {0x91, "ScrollLock", "ScrollLock"},
    {0xA6, "BrowserBack", "BrowserBack"},
    {0xA7, "BrowserForward", "BrowserForward"},
    {0xA8, "BrowserRefresh", "BrowserRefresh"},
    {ws::VK_OEM_1, "", "Semicolon"},
    {ws::VK_OEM_PLUS, "", "Equal"},
    {ws::VK_OEM_COMMA, "", "Comma"},
    {ws::VK_OEM_MINUS, "", "Minus"},
    {ws::VK_OEM_PERIOD, "", "Period"},
    {ws::VK_OEM_2, "", "Slash"},
    {ws::VK_OEM_3, "", "Backquote"},
    {ws::VK_OEM_4, "", "BracketLeft"},
    {ws::VK_OEM_5, "", "Backslash"},
    {ws::VK_OEM_6, "", "BracketRight"},
}};

// Takes a Unicode scalar; above U+FFFF it needs a surrogate pair. U+1F600 leaves 0xF600 after the
// subtraction, which gives 0xD83D and 0xDE00.
std::string utf8_of(char32_t c) {
    std::u16string units;
    if (c >= 0x10000) {
        units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        units.push_back(char16_t(c));
    }
    return ws::utf16_to_utf8(units);
}

// The DOM key and code of a virtual key (with the location), on the window
// system's US layout; "Unidentified" for a key it does not know.
NamedKey dom_names(std::uint32_t vk, std::string& key_text, std::string& code_text, KeyModifiers mods) {
    NamedKey names{vk, "", "", 0};
    for (const auto& row : kNamedKeys)
        if (row.vk == vk) names = row;
    // Virtual keys of letters and digits equal their ASCII capitals and digits, so 'A' gives
    // "KeyA" and '7' gives "Digit7". Their key text stays empty here and comes from the layout
    // below.
    if ((vk >= 'A' && vk <= 'Z')) code_text = std::string("Key") + char(vk);
    else if (vk >= '0' && vk <= '9') code_text = std::string("Digit") + char(vk);
    else if (vk >= 0x60 && vk <= 0x69) {
        // Keypad digits set their key text at once, so Shift and Caps Lock cannot change it: 0x65
        // gives "Numpad5", "5" and location 3.
        code_text = std::string("Numpad") + char('0' + (vk - 0x60));
        key_text = std::string(1, char('0' + (vk - 0x60)));
        names.location = 3;
    } else if (vk >= ws::VK_F1 && vk < ws::VK_F1 + 24) {
        code_text = key_text = "F" + std::to_string(vk - ws::VK_F1 + 1);
    } else {
        code_text = std::string(names.code);
    }
    // Text set by a range above wins over the table; only when both are empty is the layout asked
    // for a character.
    if (key_text.empty()) key_text = std::string(names.key);
    if (key_text.empty()) {
        // The low bit of the key state is the toggle, so this asks whether Caps Lock is on, not
        // whether it is held.
        const bool caps = ws::key_state(ws::VK_CAPITAL) & 1;
        const char32_t c = ws::us_layout_char(vk, mods.shift, caps);
        key_text = c >= 0x20 ? utf8_of(c) : "Unidentified";
    }
    // Callers should read only the location from this result: for computed keys its key and code
    // stay empty, and the full names are in the two out strings.
    return names;
}

}  // namespace

std::optional<BrowserKey> match_browser_key(std::uint32_t vk, KeyModifiers m) {
    const bool plain = !m.ctrl && !m.alt && !m.shift;
    // F5 and Ctrl+R match with or without Shift, while the reload key must come with no modifier.
    if ((vk == ws::VK_F1 + 4 && !m.ctrl && !m.alt) || (vk == 'R' && m.ctrl && !m.alt) || (vk == 0xA8 && plain))
        return BrowserKey::Reload;
    const bool alt_only = m.alt && !m.ctrl && !m.shift;
    if ((vk == ws::VK_LEFT && alt_only) || (vk == 0xA6 && plain)) return BrowserKey::Back;
    if ((vk == ws::VK_RIGHT && alt_only) || (vk == 0xA7 && plain)) return BrowserKey::Forward;
    // Ctrl together with Alt is how AltGr arrives, so it is left to the page as typing.
    const bool ctrl = m.ctrl && !m.alt;
    const bool find = (ctrl && !m.shift && vk == 'F') || (ctrl && vk == 'G') || (vk == ws::VK_F1 + 2 && !m.ctrl && !m.alt);
    // Shift is not checked, so a plus that needs Shift on the main keys still zooms.
    const bool zoom = ctrl && (vk == ws::VK_OEM_PLUS || vk == ws::VK_OEM_MINUS || vk == '0' || vk == kKeypadAdd ||
                               vk == kKeypadSubtract || vk == kKeypadZero);
    const bool developer_tools = (vk == ws::VK_F12 && plain) || (ctrl && m.shift && vk == 'I');
    if (find) return BrowserKey::Find;
    if (zoom) return BrowserKey::Zoom;
    if (developer_tools) return BrowserKey::DeveloperTools;
    return std::nullopt;
}

std::uint32_t window_key_code(std::uint32_t vk) {
    switch (vk) {
        case kKeypadAdd: return ws::VK_OEM_PLUS;
        case kKeypadSubtract: return ws::VK_OEM_MINUS;
        case kKeypadZero: return '0';
        default: return vk;
    }
}

// Ctrl+Shift gives 2 | 8 = 10; bit 4 is never set.
int engine_modifiers(KeyModifiers m) { return (m.alt ? 1 : 0) | (m.ctrl ? 2 : 0) | (m.shift ? 8 : 0); }

std::optional<nlohmann::ordered_json> engine_key_event(const SurfaceKey& key) {
    nlohmann::ordered_json params;
    if (key.kind == SurfaceKeyKind::Char) {
        const char32_t c = key.code;
        // Drops the C0 controls except Return, then DEL and the C1 controls; a line feed (0x0A) is
        // dropped too.
        if ((c < 0x20 && c != '\r') || c == 0x7F || (c >= 0x80 && c < 0xA0)) return std::nullopt;
        if (key.modifiers.ctrl && !key.modifiers.alt) return std::nullopt;
        // Surrogates and values past U+10FFFF are no scalars, so utf8_of must not get them.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        const std::string text = utf8_of(c);
        params["type"] = "char";
        // The engine types no character that comes with Ctrl: AltGr's are typed without it.
        params["modifiers"] = engine_modifiers({false, key.modifiers.shift, false});
        params["text"] = text;
        params["unmodifiedText"] = text;
        params["key"] = c == '\r' ? std::string("Enter") : text;
        return params;
    }
    std::string key_text, code_text;
    const NamedKey names = dom_names(key.code, key_text, code_text, key.modifiers);
    params["type"] = key.kind == SurfaceKeyKind::Down ? "rawKeyDown" : "keyUp";
    params["modifiers"] = engine_modifiers(key.modifiers);
    params["key"] = key_text;
    if (!code_text.empty()) params["code"] = code_text;
    params["windowsVirtualKeyCode"] = key.code;
    params["nativeVirtualKeyCode"] = key.code;
    if (key.repeat) params["autoRepeat"] = true;
    // The engine is told of the keypad twice: by this flag and by location 3 below.
    if (names.location == 3) params["isKeypad"] = true;
    if (names.location != 0) params["location"] = names.location;
    return params;
}

}  // namespace orvane::windows
