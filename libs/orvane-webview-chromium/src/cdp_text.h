#pragma once
// The JSON text of the browser's pipe, written and read in one pass over each
// string: page messages, scripts and screenshots make strings of many KiB, where
// a general-purpose writer and parser cost a millisecond per 64 KiB. Pure; any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace orvane::webview::chromium {

// The length of the run at the start of `s` of bytes that a JSON string holds
// as they are: printable ASCII other than '"' and '\\'. Eight bytes a step.
std::size_t plain_run(std::string_view s);

// Appends `text` as a JSON string literal, quotes included. Only '"', '\' and
// control characters are escaped; a byte that is not part of valid UTF-8 is
// written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends what append_json_string writes of `text`, written again as the inside
// of another JSON string (its quotes and backslashes escaped once more), in one
// pass: a literal in a script that travels as a JSON string. Gives the length
// of the literal itself.
std::size_t append_json_string_in_string(std::string& out, std::string_view text);

// Appends `value` as compact JSON (strings as append_json_string writes them).
void append_json(std::string& out, const nlohmann::json& value);

// Parses one message of the browser. Strict JSON, except that an escaped lone
// surrogate becomes U+FFFD; raw bytes must be valid UTF-8. Nesting deeper than
// 128 levels, trailing text or any other fault gives a discarded value.
nlohmann::json parse_json_message(std::string_view text);

}  // namespace orvane::webview::chromium
