#pragma once
// The display-language listener of the shell: the chrome's built-in texts
// follow the language at the next layout, so a change lays the shell owner
// out again.
//
// Threads: the thread that delivers the display-language change.
#include <cstdint>

#include "orvane/ovapp/core/display_language.h"

namespace orvane::shell::runtime {

// Relayouts the shell owner when one is set; the record itself is not read.
void handle_display_language_change(const ovapp::DisplayLanguageState& state, std::uint64_t revision);

}  // namespace orvane::shell::runtime
