#pragma once
// Readers of the sidebar actions a script declares: the full action objects
// of the list call and the field readers of the update call's patches. They
// are strict: undeclared properties are refused, texts trimmed, empty texts
// refused. Every reader error is E_INVALID_ARG without data; errors of the
// shell state arrive through shell_error_to_js_error.
//
// Threads: the worker that owns the values.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/shell/sidebar_action.h"

namespace orvane::logic::records {

// "unknown shell sidebar action field '<name>'" for the first own name, in key
// order, that is not in `allowed`.
std::expected<void, ApiError> check_sidebar_fields(const vesk::Context& context, const vesk::Value& object,
                                                   std::span<const std::string_view> allowed);
// A required trimmed text: "shell sidebar action <name> must be a string" /
// "must not be empty".
std::expected<std::string, ApiError> read_sidebar_text(const vesk::Value& object, std::string_view name);
// None when absent, undefined, null or throwing, or blank; else the trimmed
// text or "shell sidebar action value must be a string".
std::expected<std::optional<std::string>, ApiError> read_sidebar_value(const vesk::Value& object);
// None when absent, undefined or null; else the boolean or "shell sidebar
// action disabled must be a boolean".
std::expected<std::optional<bool>, ApiError> read_sidebar_disabled(const vesk::Value& object);

struct DeclaredSidebarAction {
    shell::SidebarAction action;
    vesk::Value on_activate;  // kept alive for the handler registry
};
// Each action object in order; the first failure ends the reading and no
// list is handed back.
std::expected<std::vector<DeclaredSidebarAction>, ApiError> read_sidebar_actions(const vesk::Context& context,
                                                                                 std::span<const vesk::Value> list);

// The update call's patch: only label, icon, value and disabled are allowed.
// Label and icon are left alone when absent, undefined or null, and follow
// the required-text rule otherwise; value and disabled read as above.
struct SidebarActionPatch {
    std::optional<std::string> label;
    std::optional<std::string> icon;
    std::optional<std::string> value;
    std::optional<bool> disabled;
    friend bool operator==(const SidebarActionPatch&, const SidebarActionPatch&) = default;
};
std::expected<SidebarActionPatch, ApiError> read_sidebar_patch(const vesk::Context& context, const vesk::Value& object);

}  // namespace orvane::logic::records
