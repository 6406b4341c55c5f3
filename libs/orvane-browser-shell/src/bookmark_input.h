#pragma once
// Inside the browser shell: decoding a command's input record, encoding its
// answer, and the view's JSON text.
#include <functional>
#include <string>
#include <vector>

#include "orvane/base/json_read_helpers.h"
#include "orvane/browser_shell/bookmarks.h"

namespace orvane::browser_shell::detail {

inline constexpr std::string_view kBookmarksLogTarget = "orvane_browser_shell::bookmarks";

// The Unix time in milliseconds; 0 for a clock before 1970.
std::uint64_t now_ms();

// Reads the command's input as the record `shape` (object or positional array,
// exactly one value). Errors: InvalidParameter "Missing input" without input;
// "Invalid input JSON: " and the reader's positioned text otherwise.
std::expected<void, OvAppError> decode_input(const CommandInput& input, const json::RecordSpec& shape,
                                             const std::function<json::Status(std::size_t, json::Reader&)>& read_field);

// Start-up: loads the store once (restoring or setting aside as a load does)
// and logs what it holds, or why it cannot be read.
void load_bookmarks_at_start();


// An optional text field: null and absence both give none.
inline json::Status read_optional_text(json::Reader& r, std::optional<std::string>& out) {
    return json::read_optional(r, out, [&] { return r.read_string(); });
}

}  // namespace orvane::browser_shell::detail
