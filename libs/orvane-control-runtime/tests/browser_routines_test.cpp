/*
 * Checks the helpers that browser control methods use around a call: decoding arguments, resolving
 * a tab id, refusing bad input, shaping the result, and reading a timeout or a PNG size. They are
 * called directly with literal values, so no browser or server runs. The one piece of state is the
 * current-tab lookup held by a ControlRoutes local to its test. Refusals are mostly compared as a
 * whole MethodError, so a change of wording fails these tests as surely as a change of kind.
 */
#include "orvane/control_runtime/browser_routines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/control_runtime/control_routes.h"

namespace orvane::control_runtime {
namespace {

using control::Json;

TEST(BrowserRoutines, TabArgsNameTheMethodInTheirErrors) {
    EXPECT_TRUE(decode_empty_args("browser.tabs", std::nullopt));
    EXPECT_TRUE(decode_empty_args("browser.tabs", control::JsonValue(Json::array())));
    EXPECT_EQ(decode_empty_args("browser.tabs", control::JsonValue(Json(true))).error(),
              (MethodError{MethodError::Kind::InvalidArgs,
                           "invalid args for browser.tabs: invalid type: boolean `true`, expected struct EmptyArgs"}));
    // An array is read by position, so its first element becomes tab_id.
    EXPECT_EQ(decode_tab_args("browser.close", control::JsonValue(Json::array({"t1"})))->tab_id, "t1");
    EXPECT_EQ(decode_tab_args("browser.close", std::nullopt).error(),
              (MethodError{MethodError::Kind::InvalidArgs, "invalid args for browser.close: missing field `tab_id`"}));
}

TEST(BrowserRoutines, CurrentResolvesThroughTheInstalledLookup) {
    ControlRoutes routes;
    // Surrounding white space is trimmed, including the no-break space U+00A0, which is two bytes
    // in UTF-8. An ordinary id needs no lookup installed.
    EXPECT_EQ(resolve_browser_tab_id(routes, " \u00a0tab-3\n").value(), "tab-3");
    EXPECT_EQ(resolve_browser_tab_id(routes, " Current ").error(),
              (MethodError{MethodError::Kind::NoCurrentTab, "no current browser tab"}));
    routes.install_current_tab_lookup([] { return std::optional<std::string>("tab-9"); });
    EXPECT_EQ(resolve_browser_tab_id(routes, "CURRENT").value(), "tab-9");
    // The word must match as a whole, in any letter case; a longer id that merely begins with it
    // is passed through.
    EXPECT_EQ(resolve_browser_tab_id(routes, "currently").value(), "currently");
    routes.install_current_tab_lookup({});
    EXPECT_FALSE(resolve_browser_tab_id(routes, "current").has_value()) << "an empty lookup takes the old one out";
}

TEST(BrowserRoutines, OpenRefusesABlankUrl) {
    EXPECT_TRUE(check_open_target("https://a.test/"));
    for (std::string_view blank : {"", " \t\u00a0"})
        EXPECT_EQ(check_open_target(blank).error(),
                  (MethodError{MethodError::Kind::Usage, "(usage): url must not be empty"}));
}

TEST(BrowserRoutines, UserAgentIsCappedWithItsLengthInTheError) {
    // The cap is inclusive: a string of exactly kMaxUserAgentBytes passes.
    EXPECT_TRUE(check_user_agent_length(std::string(kMaxUserAgentBytes, 'a')));
    EXPECT_EQ(check_user_agent_length(std::string(100000, 'a')).error(),
              (MethodError{MethodError::Kind::Usage, "(usage): user agent is 100000 bytes long; at most 1024 are taken"}));
}

TEST(BrowserRoutines, ActionResultKeepsPayloadOrderAndReplacesInPlace) {
    EXPECT_EQ(tab_action_result("close", "t", std::nullopt).get().dump(), R"({"ok":true,"action":"close","tab_id":"t"})");
    // A payload that is not an object has no members to merge into, so it goes under "result",
    // ahead of the fixed members.
    EXPECT_EQ(tab_action_result("eval", "t", control::JsonValue(Json(3))).get().dump(),
              R"({"result":3,"ok":true,"action":"eval","tab_id":"t"})");
    Json payload = Json::object();
    payload["tab_id"] = "old";
    payload["n"] = 1;
    payload["ok"] = false;
    // The comparison is on dumped text, so member order counts. tab_id and ok keep the places the
    // payload gave them but take the new values, while action, which the payload lacked, goes at
    // the end.
    EXPECT_EQ(tab_action_result("scroll", "t", control::JsonValue(payload)).get().dump(),
              R"({"tab_id":"t","n":1,"ok":true,"action":"scroll"})");
}

TEST(BrowserRoutines, WaitTimeoutAndPngHeader) {
    EXPECT_EQ(wait_timeout(std::nullopt), std::chrono::milliseconds(5000));
    EXPECT_EQ(wait_timeout(0), std::chrono::milliseconds(0));
    EXPECT_EQ(wait_timeout(1500), std::chrono::milliseconds(1500));
    EXPECT_GT(wait_timeout(UINT64_MAX), std::chrono::milliseconds(0));  // saturates, never wraps

    // Signature, chunk length 13 and IHDR come first, then width and height in big-endian order:
    // 0x012C is 300. The height has its top bit set, so reading it as signed would show.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0x01, 0x2C, 0x80, 0, 0, 0x01};
    EXPECT_EQ(png_header_size(png), (std::pair<std::uint32_t, std::uint32_t>{300, 0x80000001u}));
    // The height ends at byte 24, so 23 bytes are one too few.
    EXPECT_FALSE(png_header_size(std::span(png).first(23)));
    png[12] = 'i';
    EXPECT_FALSE(png_header_size(png));
    // Restored so that the signature byte changed next is the only thing wrong.
    png[12] = 'I';
    png[0] = 0x88;
    EXPECT_FALSE(png_header_size(png));
}

}  // namespace
}  // namespace orvane::control_runtime
