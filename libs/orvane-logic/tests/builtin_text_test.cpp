// The built-in text table and its three lookups.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include <orvane/log/testing/log_capture.h>

#include "orvane/logic/builtin_text.h"
#include "orvane/ovapp/core/display_language.h"

namespace orvane::logic {
namespace {

using K = BuiltinTextKey;

// Sets the display language for one test.
class DisplayLanguage {
public:
    explicit DisplayLanguage(std::string tag) { ovapp::set_display_language_session_override(std::move(tag)); }
    ~DisplayLanguage() { ovapp::reset_display_language_override(); }
};

TEST(BuiltinText, EveryEntryHasBothTexts) {
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < kBuiltinTextCount; ++i) {
        const auto key = static_cast<K>(i);
        const auto english = builtin_text(key, "en");
        const auto chinese = builtin_text(key, "zh");
        EXPECT_FALSE(english.empty()) << i;
        EXPECT_FALSE(chinese.empty()) << i;
        EXPECT_NE(english, chinese) << i;
        seen.emplace(english, chinese);
    }
    // Pairs held twice: "More" and "New Tab" of two groups, "Permission denied" of 3000 and 12006.
    EXPECT_EQ(seen.size(), kBuiltinTextCount - 3);
    EXPECT_EQ(builtin_text(std::uint8_t{kBuiltinTextCount}, "en"), "");
}

TEST(BuiltinText, TellingEntries) {
    const std::tuple<K, std::string_view, std::string_view> cases[] = {
        {K::ShowNamed, "Show %1$s", "显示 %1$s"},
        {K::ShowingFiltered, "Showing %1$s", "筛选：%1$s"},
        {K::Confirm, "Confirm", "确定"},
        {K::Ok, "OK", "确定"},
        {K::Loading, "Loading...", "加载中"},
        {K::ClearBrowsingData, "Clear Browsing Data…", "清除浏览数据…"},
        {K::AddAccessiblePhotos, "Add more\naccessible photos", "添加更多\n可访问照片"},
        {K::LabelSeparator, ": ", "："},
        {K::Biz12006, "Permission denied", "权限被拒绝"},
        {K::WifiInfoPermissionReason, "Wi-Fi info permission required to read network status",
         "Orvane需要 Wi-Fi 信息权限以读取网络状态"},
        {K::Retry, "Retry", "重试"},
    };
    for (const auto& [key, english, chinese] : cases) {
        EXPECT_EQ(builtin_text(key, "en-US"), english);
        EXPECT_EQ(builtin_text(key, "zh-CN"), chinese);
    }
}

TEST(BuiltinText, DirectLookupSplitsAtTheFirstHyphenOnly) {
    EXPECT_EQ(builtin_text(K::Cancel, "ZH-hk"), "取消");
    EXPECT_EQ(builtin_text(K::Cancel, "zh_CN"), "Cancel");
}

TEST(BuiltinText, DisplayLanguageChoosesTheTable) {
    for (const auto* tag : {"zh-CN", "zh", "ZH-hk", "zh_TW", "zh-Hans-CN", "zh-rCN"}) {
        DisplayLanguage language(tag);
        EXPECT_EQ(localized_builtin_text(K::Cancel), "取消") << tag;
        EXPECT_EQ(builtin_text_for_key("common.cancel"), "取消") << tag;
    }
    DisplayLanguage language("en-GB");
    EXPECT_EQ(localized_builtin_text(K::Cancel), "Cancel");
}

TEST(BuiltinText, OtherLanguagesFallBackAndAreLoggedOnce) {
    log::testing::LogCapture capture;
    EXPECT_EQ(builtin_text_for_display_tag(K::Cancel, "en-GB"), "Cancel");
    // Subtags no other test of this binary uses: the set lives for the process.
    EXPECT_EQ(builtin_text_for_display_tag(K::Cancel, "fy-NL"), "Cancel");
    EXPECT_EQ(builtin_text_for_display_tag(K::Cancel, "fy-DE"), "Cancel");
    EXPECT_EQ(builtin_text_for_display_tag(K::Cancel, "SE_no"), "Cancel");
    EXPECT_EQ(capture.count_containing("No built-in"), 2u);
    EXPECT_EQ(capture.count("No built-in `ov.*` strings for `fy`; using en-US."), 1u);
    EXPECT_EQ(capture.count("No built-in `ov.*` strings for `se`; using en-US."), 1u);
    EXPECT_EQ(capture.messages("orvane_logic::i18n").size(), 2u);
}

TEST(BuiltinText, TextKeysMatchExactly) {
    DisplayLanguage language("en-US");
    const std::pair<const char*, const char*> keys[] = {
        {"common.about", "About"},
        {"common.cancel", "Cancel"},
        {"common.exit", "Exit"},
        {"common.version", "Version"},
        {"file_chooser.select_folder", "Select folder"},
        {"file_chooser.select_file", "Select file"},
        {"file_chooser.choose_images", "Choose Images"},
        {"file_chooser.choose_videos", "Choose Videos"},
        {"file_chooser.choose_media", "Choose Media"},
        {"webview.load_error_title", "Couldn't load this page"},
        {"webview.load_error_message", "Check your connection and try again."},
        {"webview.retry", "Retry"},
        {"update.store_title", "Update available"},
        {"update.store_message", "A new version is available. Update it from the store?"},
        {"update.open_store", "Open store"},
    };
    for (const auto& [key, text] : keys) EXPECT_EQ(builtin_text_for_key(key), text) << key;
    for (const auto* key : {"Common.cancel", " common.cancel", "common.cancel.", "common", ""})
        EXPECT_EQ(builtin_text_for_key(key), std::nullopt) << key;
}

}  // namespace
}  // namespace orvane::logic
