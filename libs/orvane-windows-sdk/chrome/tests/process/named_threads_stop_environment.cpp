// Linked into the chrome's test binary: once its tests have run, the named
// threads they started are joined, as the host's stop does, before the exit
// clean-up of the process's libraries.
#include <chrono>

#include <ostrel/testing/at_end_of_tests.h>

#include "orvane/windows/chrome/support.h"

namespace {

// Long enough for a thread a test left running to end on a loaded machine.
constexpr std::chrono::seconds kStopGrace{10};

[[maybe_unused]] const auto* const g_stop =
    ostrel::testing::at_end_of_tests([] { (void)orvane::windows::chrome::stop_named_threads(kStopGrace); });

}  // namespace
