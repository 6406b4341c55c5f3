// The TV controller's and install service's replies, and the option records
// scripts hand over, on arbitrary bytes: each reads or fails with the
// reader's positioned text.
#include <gtest/gtest.h>

#include "ostrel/testing/fuzz.h"
#include "ostrel/tv/bridge/records.h"

namespace {

using namespace ostrel::tv::bridge;

const std::vector<std::string> kSeeds = {
    R"({"AppInfo":[{"PackageName":"com.example.tv","AppName":"Example","IconURL":"http://10.0.0.2/i.png","Order":1,"IsUsed":true}]})",
    R"({"AppName":"Example","ActivityName":"com.example.tv/.Main"})",
    R"({"code":0,"url":"/capture/1.jpg","token":"t"})",
    R"({"data_status":1})",
    R"({"maxWidth":1280,"quality":80})",
    R"({"timeoutMs":5000})",
    R"({"timeoutMs":6000,"hosts":["10.0.0.2","192.168.1.20"]})",
    "[]",
    "",
};

template <class T>
void read_each(std::string_view text, orvane::json::Result<T> (*read)(orvane::json::Reader&)) {
    auto record = read_json_record(text, read);
    if (!record) {
        EXPECT_NE(record.error().message.find(" at line "), std::string::npos) << record.error().message;
    }
}

TEST(Fuzz, TvRecords) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view text) {
            read_each(text, read_raw_app);
            read_each(text, read_raw_apps);
            read_each(text, read_raw_top);
            read_each(text, read_raw_screenshot);
            read_each(text, read_raw_check_session);
            read_each(text, read_screenshot_options);
            read_each(text, read_authorize_options);
            read_each(text, read_scan_options);
        },
        {.dictionary = {"\"AppInfo\"", "\"PackageName\"", "\"AppName\"", "\"Order\"", "\"code\"", "\"url\"",
                        "\"data_status\"", "\"maxWidth\"", "\"quality\"", "\"timeoutMs\"", "\"hosts\"", "null",
                        "4294967296", "-1", "1e3"}});
}

}  // namespace
