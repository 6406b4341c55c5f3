#pragma once
// The edit control: a child window of class "EDIT" holding editable text, on one
// line or several (ES_MULTILINE), with an optional password mask, a cue banner,
// a length limit, a selection, a caret and the editing keys. Positions and
// lengths are UTF-16 code units, as the design counts them.
//
// Text crosses the messages as UTF-8: WM_SETTEXT's LPARAM and EM_REPLACESEL's
// LPARAM point at a NUL-terminated UTF-8 text; window_text() gives the
// control's text (kept in step with every change). Line breaks inside a
// multi-line control are "\r\n".
//
// The parent hears of changes through WM_COMMAND: WPARAM = MAKELONG(0, code)
// (EN_SETFOCUS, EN_KILLFOCUS, EN_CHANGE, EN_MAXTEXT), LPARAM = the control.
// EN_CHANGE follows every change of the text, by the user or by WM_SETTEXT, sent
// after window_text() shows the new text.
//
// Clipboard and undo: Ctrl+C, Ctrl+X and Ctrl+V (and WM_COPY, WM_CUT,
// WM_PASTE) go through the window system's clipboard, so a paste takes what
// another program put there; Ctrl+A selects everything. Ctrl+Z (WM_UNDO,
// EM_UNDO) undoes one step and Ctrl+Y redoes it: a run of typed characters
// (or of deletions) is one step, a paste or cut another. WM_SETTEXT empties
// the history, as the text is then the program's, not the user's.
//
// Input method: WM_IME_COMPOSITION with GCS_COMPSTR in LPARAM shows the text
// being composed (WPARAM points at NUL-terminated UTF-8; empty ends it) at the
// caret, underlined and outside the control's text; with GCS_RESULTSTR the
// committed text replaces the selection as one change (one EN_CHANGE).
//
// The caret blinks every kCaretBlinkMs of the window system's clock while the
// control has the focus; it shows steadily again after each move. A double
// click selects the word under the pointer: a run of letters and digits, of
// CJK characters, of other symbols, or of blanks.
//
// Colours: before painting, the control sends its parent WM_CTLCOLOREDIT (or
// WM_CTLCOLORSTATIC while disabled) with WPARAM pointing at a ControlColors the
// parent may change; the control's own defaults are black on white.
//
// Fonts: WM_SETFONT's WPARAM points at a Font, copied by the control (the
// caller keeps ownership); WM_GETFONT gives a pointer to the control's copy.
//
// The edit class is registered by register_edit_class before the first
// control is made. Threads: as for any window.
#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel::winsys {

inline constexpr std::string_view kEditClass = "EDIT";

// Messages.
inline constexpr std::uint32_t WM_GETTEXT = 0x000D;
inline constexpr std::uint32_t WM_GETTEXTLENGTH = 0x000E;
inline constexpr std::uint32_t WM_SETFONT = 0x0030;
inline constexpr std::uint32_t WM_GETFONT = 0x0031;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_CTLCOLORSTATIC = 0x0138;
inline constexpr std::uint32_t EM_GETSEL = 0x00B0;
inline constexpr std::uint32_t EM_SETSEL = 0x00B1;
inline constexpr std::uint32_t EM_REPLACESEL = 0x00C2;
inline constexpr std::uint32_t EM_LIMITTEXT = 0x00C5;
inline constexpr std::uint32_t EM_GETLIMITTEXT = 0x00D5;
inline constexpr std::uint32_t EM_SETCUEBANNER = 0x1501;
inline constexpr std::uint32_t EM_GETCUEBANNER = 0x1502;
inline constexpr std::uint32_t EM_CANUNDO = 0x00C6;
inline constexpr std::uint32_t EM_UNDO = 0x00C7;
inline constexpr std::uint32_t EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr std::uint32_t WM_CUT = 0x0300;
inline constexpr std::uint32_t WM_COPY = 0x0301;
inline constexpr std::uint32_t WM_PASTE = 0x0302;
inline constexpr std::uint32_t WM_UNDO = 0x0304;
inline constexpr std::uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr std::uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr std::uint32_t WM_IME_COMPOSITION = 0x010F;

// WM_IME_COMPOSITION's LPARAM flags.
inline constexpr std::uint32_t GCS_COMPSTR = 0x0008;
inline constexpr std::uint32_t GCS_RESULTSTR = 0x0800;

// The caret's blink half-period and the timer that drives it.
inline constexpr std::uint32_t kCaretBlinkMs = 530;
inline constexpr std::uintptr_t kCaretBlinkTimer = 0x4F564342;
// Undo steps kept; older ones are forgotten.
inline constexpr std::size_t kEditUndoDepth = 100;

// Notification codes (the high word of WM_COMMAND's WPARAM).
inline constexpr std::uint32_t EN_SETFOCUS = 0x0100;
inline constexpr std::uint32_t EN_KILLFOCUS = 0x0200;
inline constexpr std::uint32_t EN_CHANGE = 0x0300;
inline constexpr std::uint32_t EN_MAXTEXT = 0x0501;

// Styles.
inline constexpr std::uint32_t ES_MULTILINE = 0x0004;
inline constexpr std::uint32_t ES_PASSWORD = 0x0020;
inline constexpr std::uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr std::uint32_t ES_READONLY = 0x0800;
inline constexpr std::uint32_t ES_WANTRETURN = 0x1000;

// The limit a control starts with, and the one EM_LIMITTEXT 0 gives.
inline constexpr std::uint32_t kEditDefaultLimit = 32767;
inline constexpr std::uint32_t kEditLargestLimit = 0x7FFFFFFE;

struct ControlColors {
    Color text{0, 0, 0, 255};
    Color background{255, 255, 255, 255};
};

// Registers the class once; later calls succeed without doing anything.
std::expected<void, Error> register_edit_class();

// EM_GETSEL's answer: the selection's start in the low word, its end in the high word.
constexpr std::uint32_t selection_start(LResult r) { return std::uint32_t(r) & 0xFFFF; }
constexpr std::uint32_t selection_end(LResult r) { return (std::uint32_t(r) >> 16) & 0xFFFF; }

// WM_COMMAND's WPARAM for a notification.
constexpr WParam make_command_wparam(std::uint32_t id, std::uint32_t code) {
    return WParam((id & 0xFFFF) | ((code & 0xFFFF) << 16));
}
constexpr std::uint32_t command_code(WParam w) { return std::uint32_t((w >> 16) & 0xFFFF); }

// UTF-8 and UTF-16 as the control counts them (ill-formed input becomes U+FFFD).
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace ostrel::winsys
