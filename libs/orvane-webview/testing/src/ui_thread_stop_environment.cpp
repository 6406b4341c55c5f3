// Linked into a test binary: once its tests have run, the web-view UI thread
// is stopped before the exit clean-up of the process's libraries, which it
// would otherwise race (it still paints the windows it owns).
#include <orvane/webview/ui_thread.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Long enough for a task a test left running to return on a loaded machine.
constexpr std::chrono::seconds kStopGrace{10};

class StopUiThreadAtEnd final : public ::testing::Environment {
public:
    void TearDown() override { (void)orvane::webview::stop_ui_thread(kStopGrace); }
};

// Registered before main, so that it runs in every process of the binary.
[[maybe_unused]] ::testing::Environment* const g_stop_ui_thread =
    ::testing::AddGlobalTestEnvironment(new StopUiThreadAtEnd);

}  // namespace
