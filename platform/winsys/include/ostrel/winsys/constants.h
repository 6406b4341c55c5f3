/*
 * Gives names to plain numbers at compile time; there is no state and nothing runs. The numbers
 * fall into separate families told apart only by their prefix, and many families share the same
 * type, so the compiler accepts a flag of one where another is expected. Some families are bits to
 * be combined and masked, others are single values to be compared with ==. Being inline constexpr,
 * the names can serve as case labels, and including the header in many sources makes no duplicate
 * definitions.
 */
#pragma once
// The numbers the window host was designed with: message ids, style bits,
// position flags, hit-test codes, virtual keys. They are this window system's
// own constants; callers compare against them exactly as the design writes them.
#include <cstdint>

namespace ostrel::winsys {

// ---------------------------------------------------------------- messages
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
// The ids have gaps (0x0004 has no name here), so a switch fits them better than a table indexed
// by id.
inline constexpr std::uint32_t WM_MOVE = 0x0003;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr std::uint32_t WM_ENABLE = 0x000A;
inline constexpr std::uint32_t WM_SETTEXT = 0x000C;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr std::uint32_t WM_SYSCOLORCHANGE = 0x0015;
inline constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;
inline constexpr std::uint32_t WM_SETTINGCHANGE = 0x001A;
inline constexpr std::uint32_t WM_ACTIVATEAPP = 0x001C;
inline constexpr std::uint32_t WM_CANCELMODE = 0x001F;
inline constexpr std::uint32_t WM_SETCURSOR = 0x0020;
inline constexpr std::uint32_t WM_MOUSEACTIVATE = 0x0021;
inline constexpr std::uint32_t WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr std::uint32_t WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr std::uint32_t WM_CONTEXTMENU = 0x007B;
inline constexpr std::uint32_t WM_NCCREATE = 0x0081;
inline constexpr std::uint32_t WM_NCDESTROY = 0x0082;
inline constexpr std::uint32_t WM_NCCALCSIZE = 0x0083;
inline constexpr std::uint32_t WM_NCHITTEST = 0x0084;
// The six ids from here to WM_NCRBUTTONUP run in the same order as WM_MOUSEMOVE to WM_RBUTTONUP,
// 0x0160 lower: WM_NCLBUTTONDOWN 0x00A1 + 0x0160 is WM_LBUTTONDOWN 0x0201.
inline constexpr std::uint32_t WM_NCMOUSEMOVE = 0x00A0;
inline constexpr std::uint32_t WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr std::uint32_t WM_NCLBUTTONUP = 0x00A2;
inline constexpr std::uint32_t WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr std::uint32_t WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr std::uint32_t WM_NCRBUTTONUP = 0x00A5;
inline constexpr std::uint32_t BM_CLICK = 0x00F5;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
// Each WM_SYS* key message is its plain counterpart plus 4: 0x0100 gives 0x0104, 0x0101 gives
// 0x0105, 0x0102 gives 0x0106.
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_SYSCHAR = 0x0106;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_CTLCOLOREDIT = 0x0133;
// From here to WM_MOUSEHWHEEL (0x020E) the ids are consecutive, so one range check finds a client
// mouse message. WM_MOUSELEAVE (0x02A3) lies outside it and needs a test of its own, which is why
// mouse_message_event names it separately.
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x0209;
// The vertical wheel sits between the middle and the X button ids, and the horizontal one follows
// them, so a range over "buttons" would take in the wheel.
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr std::uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr std::uint32_t WM_XBUTTONDBLCLK = 0x020D;
inline constexpr std::uint32_t WM_MOUSEHWHEEL = 0x020E;
inline constexpr std::uint32_t WM_CAPTURECHANGED = 0x0215;
inline constexpr std::uint32_t WM_MOVING = 0x0216;
inline constexpr std::uint32_t WM_ENTERSIZEMOVE = 0x0231;
inline constexpr std::uint32_t WM_EXITSIZEMOVE = 0x0232;
inline constexpr std::uint32_t WM_NCMOUSELEAVE = 0x02A2;
inline constexpr std::uint32_t WM_MOUSELEAVE = 0x02A3;
// Listed out of numeric order: the three pointer ids lie below the leave messages above and
// outside the mouse range, so a mouse range check does not catch touch or pen input.
inline constexpr std::uint32_t WM_POINTERUPDATE = 0x0245;
inline constexpr std::uint32_t WM_POINTERDOWN = 0x0246;
inline constexpr std::uint32_t WM_POINTERUP = 0x0247;
inline constexpr std::uint32_t WM_DPICHANGED = 0x02E0;
inline constexpr std::uint32_t WM_THEMECHANGED = 0x031A;
inline constexpr std::uint32_t WM_DWMCOLORIZATIONCOLORCHANGED = 0x0320;
inline constexpr std::uint32_t WM_USER = 0x0400;
// Ids from here up are for the application's own messages. WM_APP + 0x158, which is 0x8158, is
// already taken by the window task below; another message with that id would have its WPARAM read
// as a boxed closure.
inline constexpr std::uint32_t WM_APP = 0x8000;
// The window task: WPARAM carries a boxed run-once closure (see post_task).
inline constexpr std::uint32_t WM_APP_WINDOW_TASK = WM_APP + 0x158;

// ---------------------------------------------------------------- styles
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
// Two bits, 0x00800000 and 0x00400000. Test it with (style & WS_CAPTION) == WS_CAPTION, since a
// non-zero result alone may mean that just one of them is set.
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_MAXIMIZE = 0x01000000;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr std::uint32_t WS_DISABLED = 0x08000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
// WS_OVERLAPPED is 0 and cannot be found by masking: a window is overlapped when neither this bit
// nor WS_CHILD is set. This is the top bit of 32, so styles must stay unsigned.
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
// Equals WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX (0xC00000 +
// 0x80000 + 0x40000 + 0x20000 + 0x10000). It is written as a number, so it does not follow a
// change to one of those.
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;

// Extended styles are a word of their own whose bits overlap the plain styles: WS_EX_LAYERED has
// the value of WS_SYSMENU, and WS_EX_NOACTIVATE that of WS_DISABLED.
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr std::uint32_t WS_EX_LAYERED = 0x00080000;
inline constexpr std::uint32_t WS_EX_NOREDIRECTIONBITMAP = 0x00200000;
inline constexpr std::uint32_t WS_EX_NOACTIVATE = 0x08000000;

// Class styles, a third set of bits: they belong to a window class, not to one window's style or
// extended style.
inline constexpr std::uint32_t CS_VREDRAW = 0x0001;
inline constexpr std::uint32_t CS_HREDRAW = 0x0002;
inline constexpr std::uint32_t CS_DBLCLKS = 0x0008;

// ---------------------------------------------------------------- positions, showing
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
// The flags combine by or: SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER is 0x0007.
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_NOREDRAW = 0x0008;
inline constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;
inline constexpr std::uint32_t SWP_FRAMECHANGED = 0x0020;
// Showing and hiding have a bit each, so a call can also ask for neither.
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;
inline constexpr std::uint32_t SWP_HIDEWINDOW = 0x0080;
inline constexpr std::uint32_t SWP_NOCOPYBITS = 0x0100;

// Single values, not bits: SW_SHOWMAXIMIZED (3) is no combination of 1 and 2. The value 7 has no
// name here.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// These do not match the SW_* numbers: maximized is 2 here but 3 there, and 1 means minimized here
// but SW_SHOWNORMAL there.
inline constexpr std::uint32_t SIZE_RESTORED = 0;
inline constexpr std::uint32_t SIZE_MINIMIZED = 1;
inline constexpr std::uint32_t SIZE_MAXIMIZED = 2;

// Inactive is the only zero, so a non-zero test covers activation both by click and by other
// means.
inline constexpr std::uint32_t WA_INACTIVE = 0;
inline constexpr std::uint32_t WA_ACTIVE = 1;
inline constexpr std::uint32_t WA_CLICKACTIVE = 2;

// Signed and pointer-wide like the hit-test codes, as both are answers a window procedure returns.
// The value 2 has no name here.
inline constexpr std::intptr_t MA_ACTIVATE = 1;
inline constexpr std::intptr_t MA_NOACTIVATE = 3;
inline constexpr std::intptr_t MA_NOACTIVATEANDEAT = 4;

// Every command ends in a zero hex digit, so one that carries extra detail in its low four bits
// can be compared after & 0xFFF0: 0xF012 becomes SC_MOVE.
inline constexpr std::uint32_t SC_SIZE = 0xF000;
inline constexpr std::uint32_t SC_MOVE = 0xF010;
inline constexpr std::uint32_t SC_MINIMIZE = 0xF020;
inline constexpr std::uint32_t SC_MAXIMIZE = 0xF030;
inline constexpr std::uint32_t SC_CLOSE = 0xF060;
inline constexpr std::uint32_t SC_RESTORE = 0xF120;

// ---------------------------------------------------------------- hit-test codes
inline constexpr std::intptr_t HTTRANSPARENT = -1;
// HTTRANSPARENT is -1, so hit-test codes must stay signed; widened from an unsigned 32-bit value
// it would be 4294967295 and match nothing.
inline constexpr std::intptr_t HTNOWHERE = 0;
inline constexpr std::intptr_t HTCLIENT = 1;
inline constexpr std::intptr_t HTCAPTION = 2;
inline constexpr std::intptr_t HTMAXBUTTON = 9;
// The eight edges and corners run from 10 to 17 without a gap, so HTLEFT to HTBOTTOMRIGHT works as
// a range. Corners are codes of their own, not sums of two edges.
inline constexpr std::intptr_t HTLEFT = 10;
inline constexpr std::intptr_t HTRIGHT = 11;
inline constexpr std::intptr_t HTTOP = 12;
inline constexpr std::intptr_t HTTOPLEFT = 13;
inline constexpr std::intptr_t HTTOPRIGHT = 14;
inline constexpr std::intptr_t HTBOTTOM = 15;
inline constexpr std::intptr_t HTBOTTOMLEFT = 16;
inline constexpr std::intptr_t HTBOTTOMRIGHT = 17;

// ---------------------------------------------------------------- mouse
inline constexpr std::uintptr_t MK_LBUTTON = 0x0001;
// These bits differ from ContentPointerEvent::buttons after the first two: middle is 0x10 here but
// 4 there, where 4 here is MK_SHIFT. Convert bit by bit instead of copying the mask.
inline constexpr std::uintptr_t MK_RBUTTON = 0x0002;
inline constexpr std::uintptr_t MK_SHIFT = 0x0004;
inline constexpr std::uintptr_t MK_CONTROL = 0x0008;
inline constexpr std::uintptr_t MK_MBUTTON = 0x0010;
inline constexpr std::uintptr_t MK_XBUTTON1 = 0x0020;
inline constexpr std::uintptr_t MK_XBUTTON2 = 0x0040;

inline constexpr std::uint32_t TME_LEAVE = 0x00000002;
inline constexpr std::uint32_t TME_NONCLIENT = 0x00000010;
// A modifier combined with the kind of tracking to end: TME_CANCEL | TME_LEAVE is 0x80000002.
inline constexpr std::uint32_t TME_CANCEL = 0x80000000;

// One wheel notch. Integer division drops smaller steps (60 / 120 is 0), so fine scrolling has to
// be summed first; being signed, -240 / 120 gives -2.
inline constexpr int WHEEL_DELTA = 120;

// ---------------------------------------------------------------- virtual keys (US layout)
inline constexpr std::uint32_t VK_LBUTTON = 0x01;
inline constexpr std::uint32_t VK_RBUTTON = 0x02;
inline constexpr std::uint32_t VK_MBUTTON = 0x04;
inline constexpr std::uint32_t VK_BACK = 0x08;
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
// The Alt key.
inline constexpr std::uint32_t VK_MENU = 0x12;
inline constexpr std::uint32_t VK_CAPITAL = 0x14;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_SPACE = 0x20;
// Page Up; VK_NEXT is Page Down.
inline constexpr std::uint32_t VK_PRIOR = 0x21;
inline constexpr std::uint32_t VK_NEXT = 0x22;
inline constexpr std::uint32_t VK_END = 0x23;
inline constexpr std::uint32_t VK_HOME = 0x24;
inline constexpr std::uint32_t VK_LEFT = 0x25;
inline constexpr std::uint32_t VK_UP = 0x26;
inline constexpr std::uint32_t VK_RIGHT = 0x27;
inline constexpr std::uint32_t VK_DOWN = 0x28;
// Key codes are not characters: 0x2E is also the ASCII full stop, whose key is VK_OEM_PERIOD.
// Compare VK_* with key messages, not with WM_CHAR.
inline constexpr std::uint32_t VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A, as their ASCII codes.
inline constexpr std::uint32_t VK_LWIN = 0x5B;
inline constexpr std::uint32_t VK_F1 = 0x70;  // F1..F12 are consecutive
inline constexpr std::uint32_t VK_F12 = 0x7B;
inline constexpr std::uint32_t VK_OEM_1 = 0xBA;       // ;:
inline constexpr std::uint32_t VK_OEM_PLUS = 0xBB;    // =+
inline constexpr std::uint32_t VK_OEM_COMMA = 0xBC;   // ,<
inline constexpr std::uint32_t VK_OEM_MINUS = 0xBD;   // -_
inline constexpr std::uint32_t VK_OEM_PERIOD = 0xBE;  // .>
inline constexpr std::uint32_t VK_OEM_2 = 0xBF;       // /?
inline constexpr std::uint32_t VK_OEM_3 = 0xC0;       // `~
inline constexpr std::uint32_t VK_OEM_4 = 0xDB;       // [{
inline constexpr std::uint32_t VK_OEM_5 = 0xDC;       // \|
inline constexpr std::uint32_t VK_OEM_6 = 0xDD;       // ]}
inline constexpr std::uint32_t VK_OEM_7 = 0xDE;       // '"

// ---------------------------------------------------------------- window relations and monitors
inline constexpr std::uint32_t GW_HWNDNEXT = 2;
inline constexpr std::uint32_t GW_HWNDPREV = 3;
// The owner is not the parent: an owned popup is a top-level window, while GW_CHILD leads to
// windows inside this one.
inline constexpr std::uint32_t GW_OWNER = 4;
inline constexpr std::uint32_t GW_CHILD = 5;

// Alternatives for when no monitor matches, not bits to combine.
inline constexpr std::uint32_t MONITOR_DEFAULTTONULL = 0;
inline constexpr std::uint32_t MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr std::uint32_t MONITOR_DEFAULTTONEAREST = 2;

// The 100% scale: 144 DPI / 96 is a factor of 1.5.
inline constexpr std::uint32_t USER_DEFAULT_SCREEN_DPI = 96;
// The lowest 32-bit integer, a marker and not a coordinate. Test for it before doing arithmetic,
// as negating it or subtracting from it overflows.
inline constexpr std::int32_t CW_USEDEFAULT = static_cast<std::int32_t>(0x80000000u);

}  // namespace ostrel::winsys
