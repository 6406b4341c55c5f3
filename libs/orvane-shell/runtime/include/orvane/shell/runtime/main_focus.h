#pragma once
// Focusing a mini-app as the main mini-app and starting the open of a pinned
// one.
//
// Threads: the calling shell thread; the pinned open runs on the shared
// asynchronous runtime. Failures are warnings.
#include <string_view>

namespace orvane::shell::runtime {

// Brings the running app forward and presents its current page in the main
// area; a missing app or a failed presentation is a warning.
void focus_main_ovapp(std::string_view app_id);
// Starts open_pinned_ovapp_task detached.
void start_open_pinned_ovapp(std::string_view app_id);

}  // namespace orvane::shell::runtime
