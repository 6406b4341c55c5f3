#pragma once
// Texts from outside the host (a page, its logic, a cloud service) made safe
// for one log line, before they are logged, journaled or shown.
//
// Threads: any; no state.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::log {

// Line breaks, tabs, escape codes and every other control character (C0, DEL
// and the C1 range of UTF-8) become visible escapes ("\n", "\r", "\t",
// "\x1b", "\u0085"), so the text can neither break the line nor forge another
// one or steer a terminal. Everything else, invalid UTF-8 included, is kept.
std::string escape_log_text(std::string_view text);

// escape_log_text of `text`, at most `max_bytes` long: a longer result is cut
// before an escape or a UTF-8 sequence that would cross the bound, and ends in
// "… (N bytes)" with N the length of `text`. A `max_bytes` too small for that
// mark gives the mark alone.
std::string bounded_log_text(std::string_view text, std::size_t max_bytes);

// The one rule for quoting outside input (a page's, a script's, an agent's, a
// command line's) back in an error text: bounded_log_text of it at this bound,
// made valid UTF-8 (a script's lone surrogate arrives as bytes that are not).
// A 100 kB name must not come back whole; its length says what was sent.
inline constexpr std::size_t kEchoedInputBytes = 256;
std::string echoed_input(std::string_view text);

}  // namespace orvane::log
