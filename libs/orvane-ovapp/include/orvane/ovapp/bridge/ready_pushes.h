#pragma once
// The two scripts a page's document gets when its bridge becomes ready: the
// app's surface context and the host's display language. Each calls a function
// that the page's runtime may define on `window` and does nothing without it.
// The same builders serve the host-wide pushes made when either changes.
//
// Threads: any thread. The surface-context sequence is one process-wide
// atomic counter, shared with the page documents.
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/ovapp/appservice/page_port.h"
#include "orvane/ovapp/core/display_language.h"

namespace orvane::ovapp::bridge {

// "var f = window.__orvaneApplySurfaceContext; if (f) f(<context>, <sequence>);"
std::string surface_context_script(std::string_view context_json, std::uint64_t sequence);
// The display-language script (core/display_language.h), which the host-wide
// push uses as well.
using ovapp::display_language_script;

// At a page's Ready: takes the next surface-context sequence number (even when
// nothing is pushed), pushes the app's surface context when the provider
// gives one, then pushes the display language in force. Each push only waits
// until the page's web view took the script; failures are ignored.
void push_ready_scripts(appservice::PagePort& page);

}  // namespace orvane::ovapp::bridge
