// Loading ovapp.json into an instance: the appId check, the runtime floor, the
// prepared tab bar, the appearance and the page-chrome bootstrap.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "instance_test_support.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/webview/app_color_schemes.h"
#include "orvane/webview/types.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPages = R"("pages": [{"name": "home", "path": "pages/home"},
    {"name": "cart", "path": "pages/cart"}, {"name": "me", "path": "pages/me"}])";

class ManifestLoading : public HostFixture {
protected:
    // Sets up an instance served from a development directory holding
    // `manifest_text` (the first load happens in set-up).
    std::expected<std::shared_ptr<OvApp>, OvAppError> instance(std::string_view app_id, std::string_view manifest_text) {
        bundle_ = root() / "bundles" / std::string(app_id);
        write_manifest(manifest_text);
        set_app_source_override_value(app_id, AppSourceOverride::dev_path(bundle_));
        return create_regular_ovapp(std::string(app_id), platform_, nullptr, false, io_.get_executor());
    }

    void write_manifest(std::string_view body) { write_file(bundle_ / "ovapp.json", body); }

    static std::string manifest(std::string_view app_id, std::string_view extra = "") {
        return fmt::format(R"({{"appId": "{}", "appName": "Shop", "version": "1.0.0", {}{}}})", app_id, kPages, extra);
    }

    fs::path bundle_;
    asio::io_context io_;
};

TEST_F(ManifestLoading, AppIdMustMatchExactlyUnlessEmpty) {
    auto refused = instance("app.shop", manifest("App.Shop"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              OvAppError::invalid_json_file(
                  "ovapp.json appId 'App.Shop' does not match the host-selected application 'app.shop'"));

    auto app = instance("app.shop", manifest(""));
    ASSERT_TRUE(app);

    // A refused reload changes nothing.
    write_manifest(R"({"appId": 5})");
    auto unreadable = load_ovapp_config(**app, false);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message.starts_with("ovapp.json: ")) << unreadable.error().message;
    EXPECT_EQ((*app)->lock_manifest()->manifest.app_name, "Shop");

    write_manifest("not json");
    EXPECT_EQ(load_ovapp_config(**app, false).error(), OvAppError::invalid_json_file("ovapp.json"));
}

TEST_F(ManifestLoading, UnmetRuntimeFloorIsLoggedAndLoaded) {
    LogCapture log;
    auto app = instance("app.floor", manifest("app.floor", R"(, "minRuntime": "99.0.0")"));
    ASSERT_TRUE(app);
    EXPECT_EQ((*app)->lock_manifest()->manifest.min_runtime, "99.0.0");
    const auto lines = log.containing("Loading despite runtime floor: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level(), orvane::log::Level::Error);
    EXPECT_EQ(lines[0].appid(), "app.floor");
}

TEST_F(ManifestLoading, TabBarIsPreparedForDisplay) {
    set_display_language("de-DE");
    auto created = instance("app.tabs", manifest("app.tabs", R"(, "tabBar": {"items": [
        {"page": "home", "text": {"default": "Home", "de": "Start"}, "iconPath": "icons/home.png"},
        {"page": "cart", "text": "Cart", "iconPath": "   "},
        {"page": "me"}]})"));
    set_display_language("auto");
    ASSERT_TRUE(created);
    auto app = *created;
    auto bar = current_tab_bar(*app);
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->items.size(), 3u);
    EXPECT_EQ(bar->items[0].icon_path, (bundle_ / "icons/home.png").string());
    EXPECT_EQ(bar->items[0].current_icon_path, bar->items[0].icon_path);
    EXPECT_EQ(bar->items[0].display_text, "Start");
    EXPECT_EQ(bar->items[1].icon_path, "");
    EXPECT_EQ(bar->items[1].display_text, "Cart");
    EXPECT_EQ(bar->items[2].icon_path, "");
    EXPECT_EQ(bar->items[2].display_text, "");
    EXPECT_EQ(bar->selected_index, 0);
    EXPECT_TRUE(bar->shown);
    // The manifest keeps its own, unprepared tab bar.
    EXPECT_EQ(app->lock_manifest()->manifest.tab_bar->items[0].icon_path, "icons/home.png");
}

TEST_F(ManifestLoading, ReloadKeepsTheSelectionAndResetsScriptChanges) {
    auto created = instance("app.reload", manifest("app.reload", R"(, "tabBar": {"items": [
        {"page": "home", "text": "A"}, {"page": "cart", "text": "B"}, {"page": "me", "text": "C"}]})"));
    ASSERT_TRUE(created);
    auto app = *created;

    // Script changes and a selection beyond the new item count.
    {
        auto chrome = app->lock_instance_state();
        chrome->tab_bar->items[1].text_override = "changed";
        chrome->tab_bar->items[1].badge = "3";
        chrome->tab_bar->items[1].red_dot = true;
        chrome->tab_bar->selected_index = 4;
    }
    ASSERT_TRUE(load_ovapp_config(*app, false));
    auto bar = current_tab_bar(*app);
    EXPECT_EQ(bar->selected_index, 0);
    EXPECT_EQ(bar->items[1].display_text, "B");
    EXPECT_FALSE(bar->items[1].badge);
    EXPECT_FALSE(bar->items[1].red_dot);

    app->lock_instance_state()->tab_bar->selected_index = -1;
    ASSERT_TRUE(load_ovapp_config(*app, false));
    EXPECT_EQ(current_tab_bar(*app)->selected_index, -1);

    // With a current page, its item is selected (-1 when it is not a tab).
    auto page = build_page(app, "pages/me");
    ASSERT_TRUE(push_page_instance(*app, page));
    ASSERT_TRUE(load_ovapp_config(*app, false));
    EXPECT_EQ(current_tab_bar(*app)->selected_index, 2);
    ASSERT_TRUE(push_page_instance(*app, build_page(app, "pages/other")));
    ASSERT_TRUE(load_ovapp_config(*app, false));
    EXPECT_EQ(current_tab_bar(*app)->selected_index, -1);

    // Only the first load added the bootstrap script.
    EXPECT_EQ(app->document_start_scripts().size(), 1u);
}

TEST_F(ManifestLoading, AppearanceDecidesTheSchemeOfWebViewsAndBootstrap) {
    auto created = instance("app.dark", manifest("app.dark", R"(, "appearance": "dark")"));
    ASSERT_TRUE(created);
    auto dark_app = *created;
    EXPECT_TRUE(current_appearance_state(*dark_app).dark);
    EXPECT_EQ(current_appearance_state(*dark_app).mode, AppearanceMode::Dark);
    EXPECT_EQ(orvane::webview::app_color_scheme("app.dark"), orvane::webview::kColorSchemeDark);
    auto scripts = dark_app->document_start_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0]->find(R"(, "dark");)"), std::string::npos);
    EXPECT_NE(scripts[0]->find(
                  R"({"revision":0,"topInset":0.0,"bottomInset":0.0,"capsuleRect":null,"capsuleInlineEndInset":0.0})"),
              std::string::npos);

    // `auto` follows the host.
    write_host_appearance_override(HostAppearanceOverride::Dark);
    auto created_auto = instance("app.auto", manifest("app.auto"));
    ASSERT_TRUE(created_auto);
    auto auto_app = *created_auto;
    EXPECT_NE(auto_app->document_start_scripts()[0]->find(R"(, "dark");)"), std::string::npos);
    write_host_appearance_override(HostAppearanceOverride::Light);
    ASSERT_TRUE(load_ovapp_config(*auto_app, false));
    EXPECT_FALSE(current_appearance_state(*auto_app).dark);
    EXPECT_EQ(orvane::webview::app_color_scheme("app.auto"), orvane::webview::kColorSchemeLight);
}

TEST(LocalizedTexts, ChoosesExactThenSameLanguageThenDefault) {
    LanguageMap map;
    map.default_text = "Hello";
    map.entries = {{"de", "Hallo"}, {"zh-Hans", "你好"}, {"zh-Hant", "妳好"}, {"zh-Hant-TW", "臺灣好"}};
    const LocalizedText text{map};
    EXPECT_EQ(localized_text_for_language(text, "de"), "Hallo");
    EXPECT_EQ(localized_text_for_language(text, "de-AT"), "Hallo");
    EXPECT_EQ(localized_text_for_language(text, "zh-Hant-TW"), "臺灣好");
    EXPECT_EQ(localized_text_for_language(text, "zh-Hant-HK"), "妳好");
    EXPECT_EQ(localized_text_for_language(text, "zh-Hans-CN"), "你好");
    EXPECT_EQ(localized_text_for_language(text, "fr"), "Hello");
    EXPECT_EQ(localized_text_for_language(text, "auto"), "Hello");
    EXPECT_EQ(localized_text_for_language(LocalizedText{std::string("plain")}, "de"), "plain");
}

TEST(LocalizedTexts, RanksByImpliedScriptThenRegion) {
    auto choose = [](std::vector<std::pair<std::string, std::string>> entries, std::string_view language) {
        LanguageMap map;
        map.default_text = "default";
        map.entries = std::move(entries);
        return localized_text_for_language(LocalizedText{map}, language);
    };
    EXPECT_EQ(choose({{"zh-CN", "cn"}, {"zh-Hant", "hant"}}, "zh-TW"), "hant");
    EXPECT_EQ(choose({{"zh-TW", "tw"}, {"zh", "zh"}}, "zh-SG"), "zh");
    EXPECT_EQ(choose({{"en", "en"}, {"en-US", "us"}}, "en_US"), "us");
    EXPECT_EQ(choose({{"en-GB", "gb"}, {"en", "en"}}, "en_US"), "gb");
    EXPECT_EQ(choose({{"en", "en"}, {"zh", "zh"}}, "fr"), "default");

    const auto tag = parse_language_tag("zh-Hans-CN-x-private");
    EXPECT_EQ(tag.language, "zh");
    EXPECT_EQ(tag.script, "hans");
    EXPECT_EQ(tag.region, "cn");
    EXPECT_EQ(parse_language_tag("zh-419").region, "419");
    EXPECT_EQ(implied_script(parse_language_tag("zh-MO")), "hant");
    EXPECT_EQ(implied_script(parse_language_tag("en-TW")), std::nullopt);
}

}  // namespace
