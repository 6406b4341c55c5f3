#pragma once
// The clipboard: text this process offers to other programs.
//
// With a display, the presenter takes the display's clipboard for each text
// and serves it to other programs until one of them takes the clipboard.
// Without one (headless, tests) the text is kept in the process, where
// clipboard_text reads it back.
#include <ostrel/winsys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::winsys {

// Puts UTF-8 text on the clipboard. Any thread; with a display it waits until
// the display has given this process the clipboard. Errors: InvalidArgument
// for text that is not UTF-8; ClipboardUnavailable when the display did not
// give the clipboard (the text is then not on it).
std::expected<void, Error> set_clipboard_text(std::string text);

// The text this process has on the clipboard; none when it has put none there
// or another program has taken the clipboard since.
std::optional<std::string> clipboard_text();

// What a read takes from another program: at most this many bytes, and at
// most this long, so a slow or hostile owner cannot stall a window's thread.
inline constexpr std::size_t kClipboardReadCap = 1 << 20;
inline constexpr std::chrono::milliseconds kClipboardReadWait{1000};

// The clipboard's UTF-8 text, whichever program put it there: the text this
// process put there while it still has the clipboard, else (with a display)
// the text another program serves. Any thread; blocks at most
// kClipboardReadWait. Errors: ClipboardUnavailable when there is no text, the
// owner did not answer in time, or its answer was larger than
// kClipboardReadCap or not UTF-8.
std::expected<std::string, Error> read_clipboard_text();

// For the presenter: reads the text of a clipboard another program owns,
// waiting at most `wait` and taking at most `cap` bytes. Null removes it.
using ClipboardReader = std::function<std::expected<std::string, Error>(std::chrono::milliseconds wait, std::size_t cap)>;
void set_clipboard_reader(ClipboardReader reader);

// For the presenter: called (without locks held) with each text put on the
// clipboard and its serial, which names it to clipboard_lost. Calls never
// overlap, and replacing the offer waits for the call being made. One per
// process; null removes it and the texts stay in the process.
using ClipboardOffer =
    std::function<std::expected<void, Error>(std::shared_ptr<const std::string> text, std::uint64_t serial)>;
void set_clipboard_offer(ClipboardOffer offer);

// For the presenter: another program took the clipboard while it served the
// text `serial`. A text put there since stays.
void clipboard_lost(std::uint64_t serial);

// The primary selection: the text last selected in an edit control, which
// other X programs paste with the middle button. Putting it there never waits
// for the display, so selecting costs the window's thread nothing. Any
// thread. Errors: InvalidArgument for text that is not UTF-8.
std::expected<void, Error> set_primary_selection_text(std::string text);

// The text this process has as the primary selection; none when it has put
// none there or another program has selected something since.
std::optional<std::string> primary_selection_text();

// For the presenter: called (without locks held) with each primary text and
// its serial, which names it to primary_selection_lost; it must not wait for
// the display. Null removes it and the texts stay in the process.
using PrimarySelectionOffer = std::function<void(std::shared_ptr<const std::string> text, std::uint64_t serial)>;
void set_primary_selection_offer(PrimarySelectionOffer offer);

// For the presenter: another program took the primary selection while it
// served the text `serial`.
void primary_selection_lost(std::uint64_t serial);

}  // namespace ostrel::winsys
