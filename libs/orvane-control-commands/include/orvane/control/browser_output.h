#pragma once
// Small pieces shared by the browser runner and its printers: printing JSON and
// results, the person-readable lines of navigation and snapshot results, the
// printable-text filter, the parameter objects of element actions, the captured
// network requests and the home directory.
//
// Every print writes whole lines to standard output and checks the stream
// after the flush: an output that cannot be written (a full disk, a closed
// pipe) is the error "failed to write to standard output". The command-line
// thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/control/browser_commands.h"
#include "orvane/control/failure_kinds.h"
#include "orvane/control/messages.h"

namespace orvane::control {

// `text` without control characters other than TAB and LF: U+0000..U+0008,
// U+000B..U+001F and U+007F..U+009F are dropped, and so are the bidirectional
// formatting characters (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), which reorder what a terminal shows; everything else is
// kept. What a host or a page sends is printed through it, so that it cannot
// steer the user's terminal. Bytes that are not UTF-8 are kept as they are.
std::string printable_text(std::string_view text);

// The length in bytes of the bidirectional formatting character that starts
// at `text[i]`, or 0 when none does.
std::size_t bidi_control_length(std::string_view text, std::size_t i);

// Writes `text` to standard output and flushes; error when the stream fails.
CommandResult write_stdout(std::string_view text);
// Writes to standard error; a failure there has nowhere to be reported.
void write_stderr(std::string_view text);

// Compact (no spaces) or pretty (two-space indent, ": ") JSON, non-ASCII as
// UTF-8 except DEL, the C1 controls and the bidirectional formatting
// characters, which are written as \u escapes (the same value to a reader,
// inert on a terminal), then one line break. Error: the JSON writer's
// message, nothing printed.
CommandResult print_json_value(const Json& value, bool pretty);
// With `json`: the result compactly, "{}" when absent. Without: nothing.
CommandResult print_json_result(const std::optional<JsonValue>& result, bool json);
// With `json`: as print_json_result. Without: the result's `snapshot` member
// through print_snapshot_text, when there is one.
CommandResult print_action_result(const std::optional<JsonValue>& result, bool json);
// With `json`: compact JSON. Without: "ok[ in {elapsed_ms}ms][: {current_url}]".
CommandResult print_navigation_result(const Json& value, bool json);
// "# navigated to {url}", then "# no changes" or the diff text, then the text.
CommandResult print_snapshot_text(const Json& snapshot);

// {"ref":..} and then {"selector":..}, each when given.
Json target_params(const std::optional<std::string>& reference, const std::optional<std::string>& selector);
// Target members, `index` (only beside a selector), `tab_id`, `timeout_ms`,
// `snapshot` when given, then the members of `extra` (a name already present
// keeps its place and takes the new value). `extra` not an object: ignored.
Json action_params(std::string_view tab_id, const Json& target, const browser::ActionFlags& flags, const Json& extra);

// The request operation the runner uses: a method and parameters in, the
// response's result or the client's error out.
using BrowserRequest =
    std::function<std::expected<std::optional<JsonValue>, CommandError>(std::string_view method, Json params)>;
// browser.network.list for `tab_id`: its result, JSON null when none.
std::expected<Json, CommandError> fetch_network_list(const BrowserRequest& request, std::string_view tab_id);
// The first entry from `*position` on whose `request_id` equals `id`; leaves
// `*position` just behind it. None when no entry matches.
const Json* find_entry_by_request_id(const Json& entries, std::size_t* position, std::string_view id);

// HOME (even empty), else USERPROFILE, else HOMEDRIVE followed by HOMEPATH.
std::optional<std::filesystem::path> home_dir();

}  // namespace orvane::control
