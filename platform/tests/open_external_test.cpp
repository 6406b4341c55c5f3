/*
 * Checks which URLs open_external passes on to xdg-open and how it words its refusals. The fixture
 * installs a launcher that records each argument vector instead of starting a process, so the
 * tests can see what would have run.
 */
#include "ostrel/pal/open_external.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostrel::pal::OpenExternalError;

class OpenExternal : public ::testing::Test {
protected:
    void SetUp() override {
        // The launcher is process-wide and holds a pointer to this fixture, so TearDown has to
        // clear it before the fixture goes away.
        ostrel::pal::set_process_launcher([this](const std::vector<std::string>& argv) -> std::expected<void, OpenExternalError> {
            launched.push_back(argv);
            if (!refuse.empty()) return std::unexpected(OpenExternalError{OpenExternalError::Kind::LaunchFailed, refuse});
            return {};
        });
    }
    void TearDown() override { ostrel::pal::set_process_launcher(nullptr); }

    std::vector<std::vector<std::string>> launched;
    // When not empty, the launcher fails with this text, after it has recorded the call.
    std::string refuse;
};

TEST_F(OpenExternal, OnlyWebMailAndPhoneUrlsReachTheOpener) {
    for (const std::string url : {"https://example.com/a?b=c", "HTTP://example.com", "mailto:someone@example.com",
                                  "tel:+4912345"}) {
        ASSERT_TRUE(ostrel::pal::open_external(url)) << url;
        ASSERT_FALSE(launched.empty());
        // The URL arrives unchanged as a single argument; "HTTP" passes the scheme check but is
        // not rewritten in lower case.
        EXPECT_EQ(launched.back(), (std::vector<std::string>{"xdg-open", url}));
    }
    const std::size_t before = launched.size();
    const std::pair<std::string, std::string> refused[] = {
        {"file:///etc/passwd", "scheme not allowed: file"},
        {"javascript:alert(1)", "scheme not allowed: javascript"},
        {"ov://app/pages/a", "scheme not allowed: ov"},
        {"example.com/no-scheme", "scheme not allowed: example.com/no-scheme"},
        {"-https://x", "scheme not allowed: -https://x"},
        {"https://a b", "invalid url"},
        {"https://a\nb", "invalid url"},
        {"", "invalid url"},
    };
    // Where no scheme is found, the message names the whole text instead, as with
    // "example.com/no-scheme".
    for (const auto& [url, text] : refused) {
        auto opened = ostrel::pal::open_external(url);
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(ostrel::pal::to_string(opened.error()), text);
    }
    // The count has not moved, so none of the refused URLs reached the launcher.
    EXPECT_EQ(launched.size(), before);
}

TEST_F(OpenExternal, ALauncherFailureIsReported) {
    refuse = "No such file or directory";
    auto opened = ostrel::pal::open_external("https://example.com");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, OpenExternalError::Kind::LaunchFailed);
    EXPECT_EQ(ostrel::pal::to_string(opened.error()), "failed to start xdg-open: No such file or directory");
}

}  // namespace
