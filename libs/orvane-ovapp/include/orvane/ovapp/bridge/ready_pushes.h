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

namespace orvane::ovapp::bridge {

// "var f = window.__orvaneApplySurfaceContext; if (f) f(<context>, <sequence>);"
std::string surface_context_script(std::string_view context_json, std::uint64_t sequence);
// "var f = window.__orvaneApplyDisplayLanguage; if (f) f(<tag as JSON string>, <revision>);"
std::string display_language_script(std::uint64_t revision, std::string_view tag);

// At a page's Ready: takes the next surface-context sequence number (even when
// nothing is pushed), pushes the app's surface context when the provider
// gives one, then pushes the display language in force. Each push only waits
// until the page's web view took the script; failures are ignored.
void push_ready_scripts(appservice::PagePort& page);

}  // namespace orvane::ovapp::bridge
