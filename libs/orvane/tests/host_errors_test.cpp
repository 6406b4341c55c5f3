/*
 * Pins the exact texts of host and start-up errors, and the way platform failures, failed tasks
 * and route conflicts are turned into them. The first three tests walk tables, so another error
 * kind means another row rather than another test. The last test works on recorded state instead:
 * it creates a context and services, then reads the app data directory before and after recording
 * it.
 */
#include "orvane/host/host_errors.h"

#include <gtest/gtest.h>

#include "orvane/service/native_runtime.h"
#include "orvane/app_context/context_owner.h"
#include "orvane/service/host_services.h"

namespace orvane::host {
namespace {

using platform::PlatformError;

// Display text is a lower-case prefix plus the raw message, while debug text names the variant and
// quotes the message with escapes. The last row shows the difference: its quote and newline pass
// through display unchanged but come out as \" and \n in debug. The I/O row depends on the C
// library's wording for a missing file, error number 2.
TEST(HostServiceError, DisplayAndDebugTexts) {
    const struct {
        HostServiceError error;
        const char* display;
        const char* debug;
    } cases[] = {
        {HostServiceError::invalid_request("bad"), "invalid request: bad", R"(InvalidRequest("bad"))"},
        {HostServiceError::permission_denied("no"), "permission denied: no", R"(PermissionDenied("no"))"},
        {HostServiceError::not_found("x"), "not found: x", R"(NotFound("x"))"},
        {HostServiceError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)),
         "I/O error: No such file or directory", R"(Io(Os { code: 2, message: "No such file or directory" }))"},
        {HostServiceError::platform("p"), "platform error: p", R"(Platform("p"))"},
        {HostServiceError::internal("say \"hi\"\n"), "internal error: say \"hi\"\n",
         R"(Internal("say \"hi\"\n"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.display);
        EXPECT_EQ(debug_string(c.error), c.debug);
    }
}

// A wrapped error is rendered inside its wrapper, so a runtime error around an internal one gives
// Runtime(Internal("...")). Kinds without data print their bare name, and the icon error prints
// named fields because it carries two strings.
TEST(AppStartError, DebugRendering) {
    using K = AppStartError::Kind;
    const struct {
        AppStartError error;
        const char* debug;
    } cases[] = {
        {AppStartError::runtime_error(HostServiceError::internal("failed to load host app configuration")),
         R"(Runtime(Internal("failed to load host app configuration")))"},
        {AppStartError::platform(PlatformError::not_supported("tray")), R"(Platform(NotSupported("tray")))"},
        {AppStartError::platform(PlatformError::callback_dropped()), "Platform(CallbackDropped)"},
        {AppStartError::missing_ovapp(), "MissingOvApp"},
        {AppStartError::with_text(K::OpenOvApp, "a"), R"(OpenOvApp("a"))"},
        {AppStartError::with_text(K::OpenBrowser, "b"), R"(OpenBrowser("b"))"},
        {AppStartError::with_text(K::OpenTerminal, "c"), R"(OpenTerminal("c"))"},
        {AppStartError::with_text(K::InvalidUi, "d"), R"(InvalidUi("d"))"},
        {AppStartError::with_text(K::ControlContent, "e"), R"(ControlContent("e"))"},
        {AppStartError::app_icon("/a/AppIcon.png", "cannot decode"),
         R"(AppIcon { path: "/a/AppIcon.png", message: "cannot decode" })"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_string(c.error), c.debug);
}

// Not-supported and invalid-parameter failures both become invalid requests, so the original kind
// can't be told from the result. Failures without a message get a fixed one, and a business error
// keeps its code in the text: 4003 becomes "business error: code 4003".
TEST(HostServiceError, PlatformFailuresTasksAndRouteConflicts) {
    const struct {
        PlatformError error;
        HostServiceError expected;
    } cases[] = {
        {PlatformError::platform("p"), HostServiceError::platform("p")},
        {PlatformError::not_supported("n"), HostServiceError::invalid_request("n")},
        {PlatformError::asset_not_found("a"), HostServiceError::not_found("a")},
        {PlatformError::invalid_parameter("i"), HostServiceError::invalid_request("i")},
        {PlatformError::business_error(4003), HostServiceError::platform("business error: code 4003")},
        {PlatformError::callback_dropped(), HostServiceError::internal("platform callback dropped")},
        {PlatformError::presenter_unavailable(), HostServiceError::platform("page chrome presenter not mounted")},
    };
    for (const auto& c : cases) EXPECT_EQ(platform_error_to_host_error(c.error), c.expected);
    // The prefix comes from the display text and not from the mapped message, so the whole string
    // reads "platform error: business error: code 4003".
    EXPECT_TRUE(to_string(platform_error_to_host_error(PlatformError::business_error(4003))).starts_with("platform error: "));
    EXPECT_EQ(platform_error_text(PlatformError::platform("p")), platform::to_string(PlatformError::platform("p")));
    EXPECT_EQ(join_error_to_host_error("cancelled"), HostServiceError::internal("task failed: cancelled"));
    EXPECT_EQ(route_audience_conflict_text("app.x", "host", "page"),
              "route 'app.x' was registered with conflicting audiences host and page");
}

TEST(HostServiceError, TheAppDataDirectoryOnceRecorded) {
    app_context::AppContext context;
    service::HostServices services;
    EXPECT_EQ(to_string(app_data_dir().error()), "internal error: app data directory is not initialized");
    service::install_app_data_dir("/data/first");
    // A second recording is ignored without an error, so the first path stays in force.
    service::install_app_data_dir("/data/second");
    EXPECT_EQ(app_data_dir().value(), std::filesystem::path("/data/first"));
}

}  // namespace
}  // namespace orvane::host
