// Surface closes reported to the script API: the reason table, the wake-up of
// close waiters, the end of visibility watchers and the surface errors.
#include <gtest/gtest.h>

#include <chrono>
#include <orvane/log/testing/log_capture.h>

#include <nlohmann/json.hpp>

#include "orvane/logic/surface_close.h"
#include "orvane/ovapp/common/error.h"
#include "surface/surface_errors.h"

namespace orvane::logic::surface {
namespace {

using ovapp::OvAppError;

// Covers what a script learns when a surface closes or an operation on it fails. Waiters hold a
// future and watchers a channel, both found by surface id in state shared across calls, so the
// tests use different ids to stay apart. notify_surface_closed serves both kinds, but its result
// speaks for the waiters alone. The error tests look at two levels: the code of the error itself
// and the finer reason under "code" in its data.
TEST(SurfaceCloseReason, NormalisedByTheTable) {
    log::testing::LogCapture logs;
    struct Case {
        std::optional<std::string_view> reason;
        std::string_view expected;
        bool warned;
    };
    // Blanks around a reason are trimmed, but its case counts, so "USER" is not "user".
    // "surface_failed" is a second spelling of "failed". A missing, empty or literal "unknown"
    // reason gives "unknown" quietly; the warning is for texts the table does not hold.
    const Case cases[] = {
        {"user", "user", false},           {"programmatic", "programmatic", false},
        {"owner_closed", "owner_closed", false}, {"app_closed", "app_closed", false},
        {" reclaimed ", "reclaimed", false}, {"failed", "failed", false},
        {"surface_failed", "failed", false}, {"unknown", "unknown", false},
        {"", "unknown", false},            {std::nullopt, "unknown", false},
        {"USER", "unknown", true},          {" closed-by-fire ", "unknown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reason.value_or("<none>")));
        // The capture collects over all cases, so each one compares the count before and after its
        // own call.
        const auto before = logs.count_containing("unknown surface close reason");
        EXPECT_EQ(normalize_close_reason("s-1", c.reason), c.expected);
        EXPECT_EQ(logs.count_containing("unknown surface close reason") - before, c.warned ? 1u : 0u);
    }
    // The logged reason is the trimmed one, without the blanks of the input.
    EXPECT_EQ(logs.count("unknown surface close reason: surface_id=s-1, reason=closed-by-fire"), 1u);
}

TEST(SurfaceCloseNotification, WakesTheWaitersOfTheTrimmedIdWithTheNormalisedReason) {
    // Two waiters share one id, to show that a single report wakes both, and a third waits on
    // another id.
    auto first = wait_for_surface_close("surface.a");
    auto second = wait_for_surface_close("surface.a");
    auto other = wait_for_surface_close("surface.b");
    EXPECT_FALSE(notify_surface_closed("  ", "user")) << "a blank id changes nothing";
    EXPECT_TRUE(notify_surface_closed(" surface.a ", "surface_failed"));
    // Asking with a zero timeout requires the result to be there when the notification returns. It
    // also stops the test here instead of letting get() block on a future that was never
    // fulfilled.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(first.get(), "failed");
    EXPECT_EQ(second.get(), "failed");
    EXPECT_EQ(other.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The entry is gone: a second report wakes nobody.
    EXPECT_FALSE(notify_surface_closed("surface.a", "user"));
    // The waiter on the other id was left alone until now, and an empty reason reaches it as
    // "unknown".
    EXPECT_TRUE(notify_surface_closed("surface.b", ""));
    EXPECT_EQ(other.get(), "unknown");
}

TEST(SurfaceCloseNotification, WatchersOnlyEndTheirChannelsAndReportFalse) {
    auto watcher = watch_surface_visibility("surface.w", true);
    auto other = watch_surface_visibility("surface.x", true);
    // A change the handle already passed on is not sent again.
    record_surface_visibility("surface.w", false);
    report_surface_visibility("surface.w", false);
    // The last known state is false by now, so this is a real change and the one value that enters
    // the channel.
    report_surface_visibility("surface.w", true);
    // The result is false although the channel does end, because nobody was waiting for this
    // surface to close.
    EXPECT_FALSE(notify_surface_closed("surface.w", "owner_closed"));
    // The value queued before the close is still delivered; the end of the channel shows on the
    // next receive.
    EXPECT_EQ(watcher->receive(), true);
    EXPECT_EQ(watcher->receive(), std::nullopt) << "ended with the close";
    EXPECT_FALSE(other->closed());
    EXPECT_FALSE(notify_surface_closed("surface.x", "user"));
    EXPECT_TRUE(other->closed());
}

TEST(SurfaceErrors, OvAppErrorsByKind) {
    struct Case {
        OvAppError error;
        const char* code;
        const char* reason;
        std::string message;
    };
    // Most rows pass the error's own text on unchanged. The I/O error has no surface code of its
    // own: it becomes E_INTERNAL with the reason "failed", and its message is prefixed with the
    // operation, so "close" gives "surface close failed: ".
    const Case cases[] = {
        {OvAppError::resource_not_found("ovapp is not active: app.x"), "E_NOT_FOUND", "not_declared",
         "ovapp is not active: app.x"},
        {OvAppError::invalid_parameter("shell surface id must not be empty"), "E_INVALID_ARG", "invalid_arg",
         "shell surface id must not be empty"},
        {OvAppError::unsupported_operation("no float"), "E_NOT_SUPPORTED", "unsupported_placement", "no float"},
        {OvAppError::surface_conflict("open as aside"), "E_SURFACE_CONFLICT", "already_open_other_role",
         "open as aside"},
        {OvAppError::surface_role_locked("the stable root main surface cannot change role"), "E_SURFACE_ROLE_LOCKED",
         "role_locked", "the stable root main surface cannot change role"},
        {OvAppError::io_error("disk full"), "E_INTERNAL", "failed", "surface close failed: I/O error: disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto error = surface_operation_error("close", c.error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        // Has to stop the test on failure, since the next line dereferences the data.
        ASSERT_TRUE(error.data);
        EXPECT_EQ((*error.data)["code"], c.reason);
    }
    const auto closed = surface_handle_closed_error();
    EXPECT_EQ(closed.code, "E_SURFACE_CLOSED");
    EXPECT_EQ(closed.message, "surface handle is closed");
}

TEST(SurfaceErrors, AnOpenRefusedForTheListingStaysABusinessError) {
    log::testing::LogCapture logs;
    // This error and the next have the same "E_X" code, so the "code" inside their data is what
    // tells them apart.
    const auto maintained = surface_open_error(OvAppError::vesk_js_host("E_X", "listing", nlohmann::ordered_json{{"code", "Maintain"}}));
    // The host's own business error with its data, not a surface error.
    ASSERT_TRUE(maintained.data);
    EXPECT_EQ((*maintained.data)["code"], "Maintain");
    // "published" is not kept the way "Maintain" is: the error is treated as a failed open, and
    // its data now says "failed".
    const auto other = surface_open_error(OvAppError::vesk_js_host("E_X", "boom", nlohmann::ordered_json{{"code", "published"}}));
    ASSERT_TRUE(other.data);
    EXPECT_EQ((*other.data)["code"], "failed");
    // Errors of other kinds get the same code from an open as from the close in the table above.
    EXPECT_EQ(surface_open_error(OvAppError::resource_not_found("app.y")).code, "E_NOT_FOUND");
}

}  // namespace
}  // namespace orvane::logic::surface
