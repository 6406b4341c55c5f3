#pragma once
// The printers of `browser` results that have a form of their own for a
// person. Each checks what its line needs before printing anything, so that a
// refused result leaves no partial output. Page- and host-supplied texts go
// through printable_text.
#include <optional>
#include <string>

#include "orvane/control/failure_kinds.h"
#include "orvane/control/messages.h"

namespace orvane::control {

struct UserAgentPrint {
    bool json = false;
    bool pretty = false;
    bool show = false;  // ua show: the two lines without a JSON flag
};

CommandResult print_open_result(const std::optional<JsonValue>& result, bool json);
CommandResult print_tab_table(const std::optional<JsonValue>& result, bool json);
CommandResult print_current_tab(const std::optional<JsonValue>& result, bool json);
CommandResult print_user_agent(const std::optional<JsonValue>& result, const UserAgentPrint& how);
CommandResult print_snapshot(const Json& value, bool json, const std::optional<std::string>& format);
CommandResult print_page_text(const Json& value, bool json);
CommandResult print_console_entries(const Json& value, bool json);
// `kept`: the entries left after the runner's filters; `result`: the list as
// the host gave it (for `dropped`).
CommandResult print_request_table(const Json& kept, const Json& result, bool json);
CommandResult print_screenshot(const Json& value, bool json, const std::optional<std::string>& output,
                               const std::string& tab);

}  // namespace orvane::control
