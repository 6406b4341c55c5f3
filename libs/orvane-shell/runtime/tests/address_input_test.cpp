#include "orvane/shell/runtime/address_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

// Typed text -> the URL navigated to, or the refusal code.
TEST(AddressInput, TypedTextToNavigationOrRefusal) {
    struct Case {
        std::string input;
        std::string outcome;  // a URL, or "!" and the code
    };
    const std::vector<Case> cases = {
        {"example.com", "https://example.com"},
        {"example.com/path?q=1#f", "https://example.com/path?q=1#f"},
        {"  example.com  ", "https://example.com"},
        {"\u3000example.com\u00a0", "https://example.com"},
        {"localhost", "https://localhost"},
        {"LocalHost:8080", "https://LocalHost:8080"},
        {"192.168.1.10", "https://192.168.1.10"},
        {"[::1]", "https://[::1]"},
        {"[2001:db8::1]:8443/x", "https://[2001:db8::1]:8443/x"},
        {"user:pw@example.com", "https://user:pw@example.com"},
        {"HTTPS://Example.COM/A", "https://Example.COM/A"},
        {"HttP://intranet", "http://intranet"},
        {"orvane://settings", "orvane://settings"},
        {"ORVANE:Settings", "ORVANE:Settings"},
        {"FILE:///tmp/A b.html", "FILE:///tmp/A b.html"},
        {"intranet", "!search_fallback_unavailable"},
        {"intranet:8080", "!search_fallback_unavailable"},
        {"two words", "!search_fallback_unavailable"},
        {"example.com:abc", "!search_fallback_unavailable"},
        {"example.com:", "!search_fallback_unavailable"},
        {":8080", "!search_fallback_unavailable"},
        {"mailto:someone", "!search_fallback_unavailable"},
        {"C:\\Users\\me\\file.html", "!search_fallback_unavailable"},
        {"[::1", "!search_fallback_unavailable"},
        {"[]", "!search_fallback_unavailable"},
        {"[::1]x", "!search_fallback_unavailable"},
        {"ftp://example.com", "!invalid_url"},
        {"https://", "!invalid_url"},
        {"https:///x", "!invalid_url"},
        {"https://?q", "!invalid_url"},
        {"https://#f", "!invalid_url"},
        {"https://user@", "!invalid_url"},
        {"example.com/?u=http://x", "!invalid_url"},
        {"https://exa mple.com", "!search_fallback_unavailable"},
        {"", "!empty_input"},
        {" \t\n", "!empty_input"},
    };
    for (const auto& c : cases) {
        const auto got = resolve_address_input(c.input);
        const std::string outcome = got ? *got : "!" + got.error().code;
        EXPECT_EQ(outcome, c.outcome) << "input: " << c.input;
    }
}

TEST(AddressInput, RefusalsCarryTheirMessages) {
    EXPECT_EQ(resolve_address_input("a b").error().message, "Search fallback is not enabled for this browser input");
    EXPECT_EQ(resolve_address_input("ftp://x.y").error().message, "Address input is not a supported URL");
    EXPECT_EQ(resolve_address_input(" ").error().message, "Address input is empty");
}

TEST(AddressInput, SchemeRule) {
    EXPECT_EQ(parse_url_scheme("HTTP://x"), "http");
    EXPECT_EQ(parse_url_scheme("9p+x-y.z:rest"), "9p+x-y.z");
    EXPECT_EQ(parse_url_scheme(":x"), std::nullopt);
    EXPECT_EQ(parse_url_scheme("a b:x"), std::nullopt);
    EXPECT_EQ(parse_url_scheme("nocolon"), std::nullopt);
    EXPECT_EQ(resolve_address_bar_input("example.com", "https"), (ResolvedAddress{"https://example.com", true}));
    EXPECT_EQ(resolve_address_bar_input("http://x", "https"), (ResolvedAddress{"http://x", false}));
}

class AddressCommit : public RuntimeTest {
protected:
    // Waits for the navigation task's relayout, which ends it.
    std::vector<std::string> calls_after_task() {
        std::vector<std::string> all;
        for (int i = 0; i < 2000; ++i) {
            for (auto& c : services->take()) all.push_back(std::move(c));
            if (!all.empty() && all.back().starts_with("relayout")) return all;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return all;
    }
};

TEST_F(AddressCommit, BlankDoesNothingAndLogsNothing) {
    auto handler = make_address_commit_handler("app.home", "tab-1");
    (*handler)("   ");
    (*handler)("");
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(services->take().empty());
}

TEST_F(AddressCommit, RefusalIsLoggedAndTheTabUntouched) {
    commit_address_input("app.home", "tab-1", "two words");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"INFO address input did not resolve to a navigation: Search "
                                                    "fallback is not enabled for this browser input"});
    EXPECT_TRUE(services->take().empty());
}

TEST_F(AddressCommit, AcceptedTextNavigatesThenRelayouts) {
    commit_address_input("app.home", "tab-1", "  example.com  ");
    EXPECT_EQ(calls_after_task(),
              (std::vector<std::string>{"navigate tab-1 https://example.com", "relayout app.home"}));
}

TEST_F(AddressCommit, FailedNavigationIsLoggedWithoutCredentialsAndStillRelayouts) {
    services->navigate_result = std::unexpected(ShellError::not_found("tab closed: https://user:secret@example.com/x"));
    commit_address_input("app.home", "tab-9", "https://user:secret@example.com/x");
    EXPECT_EQ(calls_after_task(),
              (std::vector<std::string>{"navigate tab-9 https://user:secret@example.com/x", "relayout app.home"}));
    EXPECT_TRUE(logs.wait_for("failed to navigate browser tab tab-9: tab closed: https://***@example.com/x"));
    EXPECT_EQ(logs.count_containing("secret"), 0u);
}

}  // namespace
}  // namespace orvane::shell::runtime::test
