#include "orvane/platform/host_text.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostrel/pal/open_external.h"

namespace orvane::platform {
namespace {

// Records what would have been started; nothing is ever launched.
class RecordingLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        ostrel::pal::set_process_launcher([this](const std::vector<std::string>& argv) -> std::expected<void, ostrel::pal::OpenExternalError> {
            started.push_back(argv);
            if (fail_with)
                return std::unexpected(ostrel::pal::OpenExternalError{ostrel::pal::OpenExternalError::Kind::LaunchFailed, *fail_with});
            return {};
        });
    }
    void TearDown() override { ostrel::pal::set_process_launcher(nullptr); }

    std::vector<std::vector<std::string>> started;
    std::optional<std::string> fail_with;
};

TEST_F(RecordingLauncher, OnlyWebMailAndPhoneUrlsReachTheSystemHandlerTrimmed) {
    const std::pair<std::string_view, std::string_view> allowed[] = {
        {"  https://example.com/a?b=c \n", "https://example.com/a?b=c"},
        {"HTTP://example.com/", "HTTP://example.com/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"\ttel:+123456", "tel:+123456"},
    };
    for (const auto& [url, handed] : allowed) {
        started.clear();
        EXPECT_TRUE(open_with_system_handler(url).has_value()) << url;
        ASSERT_EQ(started.size(), 1u) << url;
        EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", std::string(handed)}));
    }

    const std::pair<std::string_view, std::string_view> refused[] = {
        {"file:///etc/passwd", "scheme not allowed: file"},
        {"javascript:alert(1)", "scheme not allowed: javascript"},
        {"ov://app/index.html", "scheme not allowed: ov"},
        {"smb://server/share", "scheme not allowed: smb"},
        {"example.com/no-scheme", "scheme not allowed: example.com/no-scheme"},
        {"https://example.com/a b", "invalid url"},
        {"   ", "invalid url"},
    };
    started.clear();
    for (const auto& [url, text] : refused)
        EXPECT_EQ(open_with_system_handler(url), std::unexpected(PlatformError::invalid_parameter(std::string(text))))
            << url;
    EXPECT_TRUE(started.empty()) << "a refused URL never reaches the launcher";
}

TEST_F(RecordingLauncher, AnOpenerThatCannotStartIsAPlatformFailure) {
    fail_with = "No such file or directory";
    EXPECT_EQ(open_with_system_handler("https://example.com/"),
              std::unexpected(PlatformError::platform("failed to start xdg-open: No such file or directory")));
}

TEST(FileUriToPath, StripsTheFileSchemeAndNothingElse) {
    const std::pair<std::string_view, std::string_view> paths[] = {
        {" file:///home/u/a b.png ", "/home/u/a b.png"},
        {"file://C:/x.png", "C:/x.png"},
        {"file:///C:/x.png", "/C:/x.png"},
        {"file:///a%20b", "/a%20b"},
        {"/plain/path", "/plain/path"},
    };
    for (const auto& [uri, path] : paths) EXPECT_EQ(file_uri_to_path(uri), std::string(path)) << uri;
    EXPECT_EQ(file_uri_to_path(" \t"), std::unexpected(PlatformError::platform("URI is empty")));
    EXPECT_EQ(file_uri_to_path("https://example.com/a.png"),
              std::unexpected(PlatformError::platform("Unsupported URI scheme: https://example.com/a.png")));
    EXPECT_EQ(file_uri_to_path("file://ftp://x"), std::unexpected(PlatformError::platform("Unsupported URI scheme: ftp://x")));
}

// Scanned codes carry group separators (0x1D) and other control bytes; the
// hand-built JSON around them must still parse back to the same text.
TEST(EscapeJsonText, EveryControlCharacterIsEscapedSoTheJsonStaysValid) {
    EXPECT_EQ(escape_json_text("a\\b\"c\nd\re\tf"), R"(a\\b\"c\nd\re\tf)");
    EXPECT_EQ(escape_json_text(std::string("01\x1D" "02\x00\x1F", 7)), R"(01\u001D02\u0000\u001F)");
    EXPECT_EQ(escape_json_text("é ✓ \x7F"), "é ✓ \x7F");

    std::string every;
    for (int c = 0; c < 0x80; ++c) every.push_back(static_cast<char>(c));
    const auto parsed = nlohmann::json::parse("\"" + escape_json_text(every) + "\"", nullptr, false);
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(), every);
}

TEST(HexDigits, ReadBothCasesAndRefuseTheRest) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    for (const char c : {'g', 'G', ' ', '/', ':', '@', '`'}) EXPECT_EQ(hex_digit_value(c), std::nullopt) << c;
    EXPECT_EQ(parse_hex_byte('f', '0'), 0xF0);
    EXPECT_EQ(parse_hex_byte('0', 'A'), 0x0A);
    EXPECT_EQ(parse_hex_byte('x', '0'), std::nullopt);
    EXPECT_EQ(parse_hex_byte('0', 'x'), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
