// Linked into a test binary: once its tests have run, the web-view UI thread
// is stopped before the exit clean-up of the process's libraries, which it
// would otherwise race (it still paints the windows it owns).
#include <orvane/webview/ui_thread.h>

#include <ostrel/testing/at_end_of_tests.h>

#include <chrono>

namespace {

// Long enough for a task a test left running to return on a loaded machine.
constexpr std::chrono::seconds kStopGrace{10};

[[maybe_unused]] const auto* const g_stop =
    ostrel::testing::at_end_of_tests([] { (void)orvane::webview::stop_ui_thread(kStopGrace); });

}  // namespace
