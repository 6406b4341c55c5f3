#pragma once
// Console capture: what a page's console line carries, and the rules that turn
// the engine's DevTools console events into such lines. Pure; any thread.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::webview {

// One console line: level 0 trace, 1 debug, 2 info, 3 warning, 4 error (capture
// produces 1 to 4), and the line as one text.
struct ConsoleLine {
    std::uint8_t level = 2;
    std::string text;

    friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

// The text of one DevTools remote object (a console argument or an exception).
// Never fails: members of the wrong JSON type count as absent.
std::string remote_object_text(const nlohmann::json& remote_object);

// The console line of a DevTools event, or none:
//   "Runtime.consoleAPICalled"  needs an "args" array: the args joined by one space;
//                               "clear" and the group types give none;
//                               error/assert 4, warning 3, debug/trace 1, else 2.
//   "Runtime.exceptionThrown"   needs "exceptionDetails": the exception's text, else
//                               the details' text, else "Uncaught exception"; level 4;
//                               "url:line:column" appended as "{text} ({location})"
//                               unless the text already holds it.
//   "Log.entryAdded"            needs "entry": "[{source}] {text}" (text alone without
//                               a source), then " (url:line)" when it has a URL;
//                               error 4, warning 3, verbose 1, else 2.
// Unreadable JSON counts as an empty value; other events give none.
std::optional<ConsoleLine> convert_console_event(std::string_view event_name, std::string_view params_json);

}  // namespace orvane::webview
