// ov.startPullDownRefresh and ov.host.appearance.get in a running mini-app's
// logic context.
#include <gtest/gtest.h>

#include "app_script_fixture.h"

namespace orvane::logic::ui {
namespace {

// Starts the app's script and nothing more, so no page is open when the members are called.
class MembersOfARunningApp : public testing::AppScriptTest {
protected:
    MembersOfARunningApp() : AppScriptTest("app.pull.refresh") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // The base SetUp may have failed, and the script must not be started then.
        if (HasFatalFailure()) return;
        start_script();
    }
};

TEST_F(MembersOfARunningApp, PullDownRefreshWithoutAPageIsAnInvalidState) {
    // The missing page comes back as a settled error with code 4000.
    EXPECT_EQ(settle("ov.startPullDownRefresh()"), "err:Error:4000:No current page found.");
}

TEST_F(MembersOfARunningApp, AppearanceAnswersForTheCallingApp) {
    // light is the answer with no appearance set by the test.
    EXPECT_EQ(settle("ov.host.appearance.get()"), "ok:light");
    EXPECT_EQ(settle("ov.vibrateLong()"), "err:Error:6000:vibrate is not supported on Linux yet");
}

}  // namespace
}  // namespace orvane::logic::ui
