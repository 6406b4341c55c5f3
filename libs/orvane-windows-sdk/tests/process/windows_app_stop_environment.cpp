// Linked into each of the window host's test binaries: once the tests have
// run, the host's own stop (previews, named threads, the web-view UI thread)
// runs before the exit clean-up of the process's libraries, as in the host.
#include <chrono>

#include <ostrel/testing/at_end_of_tests.h>

#include "orvane/windows/app_start.h"

namespace {

// Long enough for a task a test left running to return on a loaded machine.
constexpr std::chrono::seconds kStopGrace{10};

[[maybe_unused]] const auto* const g_stop =
    ostrel::testing::at_end_of_tests([] { (void)orvane::windows::stop_windows_app(kStopGrace); });

}  // namespace
