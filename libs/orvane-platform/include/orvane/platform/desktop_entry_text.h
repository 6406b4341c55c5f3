#pragma once
// Values of a freedesktop desktop entry file, written by its quoting rules.
#include <string>
#include <string_view>

namespace orvane::platform {

// A value of type string or localestring: backslash, line feed, tab and
// carriage return as their escapes.
std::string desktop_entry_value(std::string_view text);

// One argument of Exec, always quoted: inside the quotes '"', '`', '$' and '\'
// take a backslash, and '%' is doubled so that it is no field code. The result
// is still to be written with desktop_entry_value.
std::string desktop_entry_exec_argument(std::string_view argument);

// One argument quoted as a shell splits it (the Exec of a D-Bus service
// file): inside double quotes '"', '`', '$' and '\' take a backslash; '%' is
// left alone, since the bus knows no field codes.
std::string shell_quoted(std::string_view argument);

// Whether `text` holds a C0 control character or DEL, which no value may carry.
bool has_control_character(std::string_view text);

}  // namespace orvane::platform
