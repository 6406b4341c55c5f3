/*
 * Answers a display language change by laying out the shell owner again; both arguments are
 * ignored.
 */
#include "orvane/shell/runtime/display_language_hook.h"

#include "orvane/shell/runtime/shell_hooks.h"

namespace orvane::shell::runtime {

void handle_display_language_change(const ovapp::DisplayLanguageState&, std::uint64_t) { relayout_shell_owner(); }

}  // namespace orvane::shell::runtime
