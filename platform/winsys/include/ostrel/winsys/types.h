#pragma once
// Plain values of the window system: handles, geometry, messages, errors.
#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ostrel::winsys {

// A window. Handles are never reused within a process; Null names no window.
enum class Hwnd : std::uintptr_t { Null = 0 };

// Special insert-after values of set_window_pos.
inline const Hwnd HWND_TOP = Hwnd{0};
inline const Hwnd HWND_BOTTOM = Hwnd{1};
inline const Hwnd HWND_TOPMOST = static_cast<Hwnd>(static_cast<std::uintptr_t>(-1));
inline const Hwnd HWND_NOTOPMOST = static_cast<Hwnd>(static_cast<std::uintptr_t>(-2));
// As the parent at creation: a message-only window (never shown, not top-level).
inline const Hwnd HWND_MESSAGE = static_cast<Hwnd>(static_cast<std::uintptr_t>(-3));

// A thread that owns a message queue (our own numbering, never 0).
enum class ThreadId : std::uint64_t { None = 0 };

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Edges; right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    Rect offset(std::int32_t dx, std::int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Rect intersect(const Rect& o) const;
    Rect unite(const Rect& o) const;  // the bounding rectangle; an empty side is ignored
    static Rect from_xywh(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) { return {x, y, x + w, y + h}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The widest and tallest a window or an image may be, in pixels. A window's
// retained surface and its composed frame take 4 bytes a pixel, so a size
// given from outside (another X client, a saved frame) must never reach an
// allocation unchecked: larger windows are refused and larger images are empty.
inline constexpr std::int32_t kMaxSurfaceExtent = 16384;

// A message as a queue holds it. `time` is the injectable clock in milliseconds;
// `pt` the pointer's screen position when it was queued.
struct Message {
    Hwnd hwnd = Hwnd::Null;
    std::uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    std::uint64_t time = 0;
    Point pt;
};

using WindowProc = std::function<LResult(Hwnd, std::uint32_t, WParam, LParam)>;
using TimerProc = std::function<void(Hwnd, std::uintptr_t id, std::uint64_t time)>;

// Packing of client points into LPARAM (signed 16-bit halves) and of words.
constexpr LParam make_lparam(std::int32_t low, std::int32_t high) {
    return static_cast<LParam>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                               (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}
constexpr std::int32_t lparam_x(LParam l) { return static_cast<std::int16_t>(l & 0xFFFF); }
constexpr std::int32_t lparam_y(LParam l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }
constexpr std::uint32_t low_word(std::uintptr_t v) { return static_cast<std::uint32_t>(v & 0xFFFF); }
constexpr std::int32_t high_word_signed(std::uintptr_t v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }

// Why a window-system call failed.
enum class Error : std::uint8_t {
    InvalidWindow,     // no such window (destroyed or never made)
    WrongThread,       // the call must run on the window's own thread
    ClassExists,       // a class of that name is registered already
    ClassNotFound,     // no class of that name
    CreationRefused,   // the window procedure refused WM_NCCREATE or WM_CREATE
    InvalidArgument,   // a size, flag or handle the call cannot take
    QueueClosed,       // the receiving thread's queue has ended
    ImageTooLarge,     // a declared image size is beyond the decoding limits
    ImageDecode,       // the bytes are not an image this system decodes
    ImageEncode,       // an image could not be written
    DisplayUnavailable,  // no X11 display could be opened
    ClipboardUnavailable,  // the display did not give this process its clipboard
};

std::string_view to_string(Error e) noexcept;

}  // namespace ostrel::winsys
