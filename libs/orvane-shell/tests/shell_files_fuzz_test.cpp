// The shell's state files on arbitrary bytes: the Pins and the window state
// read or fail with a positioned text, and what reads is written back to a
// text that reads as the same record.
#include <gtest/gtest.h>

#include "orvane/shell/shell_files.h"
#include "ostrel/testing/fuzz.h"

namespace {

using namespace orvane::shell;

const std::vector<std::string> kSeeds = {
    R"({"version":1,"items":[{"kind":"ovapp","key":"app.ostrel.notes"},{"kind":"bookmark","key":"b1"}]})",
    R"({"version":1,"sidebar":{"expanded":true,"expandedWidth":240},"window":{"x":10,"y":20,"width":1200,"height":800,"maximized":true}})",
    R"({"version":1,"sidebar":{"expanded":false,"expandedWidth":-1.5e300}})",
    R"({"items":[{"key":"k","kind":"folder"}]})",
    "{}",
    "",
};

template <class Record>
void round_trip(std::string_view text, std::expected<Record, ShellError> (*parse)(std::string_view),
                std::expected<std::string, ShellError> (*write)(const Record&)) {
    auto record = parse(text);
    if (!record) {
        EXPECT_EQ(record.error().kind, ShellError::Kind::InvalidState);
        EXPECT_NE(record.error().text.find(" at line "), std::string::npos) << record.error().text;
        return;
    }
    auto written = write(*record);
    if (!written) return;  // a text that is not UTF-8 or a float that is not finite
    auto again = parse(*written);
    ASSERT_TRUE(again.has_value()) << again.error().text << "\n" << *written;
    EXPECT_EQ(write(*again).value_or(""), *written);
}

TEST(Fuzz, ShellStateFiles) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view text) {
            round_trip<PinCollection>(text, parse_pins_file, pins_file_text);
            round_trip<ShellWindowState>(text, parse_window_state_file, window_state_file_text);
        },
        {.dictionary = {"\"version\"", "\"items\"", "\"kind\"", "\"key\"", "\"ovapp\"", "\"bookmark\"", "\"sidebar\"",
                        "\"window\"", "\"maximized\"", "\"expandedWidth\"", "1e400", "null", "{", "\":"}});
}

}  // namespace
