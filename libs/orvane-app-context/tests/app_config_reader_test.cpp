/*
 * Pins down which JSON texts the configuration readers accept, what they produce and the exact
 * error text, position included. Whole configurations go through ok() and err(), and the smaller
 * readers through check_reader(), which runs a table of inputs against one reader. Because
 * messages are compared as full strings, a change of wording, of the order of listed names or of
 * the reported column fails a test. The settings destination is tested both alone, where some
 * errors have no position, and inside a configuration, where they gain one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/app_context/app_config_reader.h"

using namespace orvane::app_context;

namespace {

// An accepted input comes back as "ok", so a case that should have been refused fails with a
// readable difference.
std::string err(std::string_view text) {
    auto c = parse_app_config_text(text);
    return c ? "ok" : c.error().to_string();
}

// EXPECT does not stop the test, so a refused input yields a default configuration and the caller
// has something to compare.
AppConfig ok(std::string_view text) {
    auto c = parse_app_config_text(text);
    EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error().to_string());
    return c ? *c : AppConfig{};
}

// The text before extra is 44 characters long, so extra starts at column 45. In
// `"cacheMaxSizeMB":-1` the key fills columns 45 to 60, the colon is 61 and the number ends at 63,
// the column expected below. Changing this prefix shifts the expected columns of the cases built
// with it.
std::string with(std::string_view extra) {
    return std::string(R"({"productName":"P","productVersion":"1.0.0",)") + std::string(extra) + "}";
}

TEST(AppConfigReader, MinimalObjectTakesEveryDefault) {
    const auto c = ok(R"({"productName":"P","productVersion":"1.0.0"})");
    AppConfig expected;
    expected.product_name = "P";
    expected.product_version = "1.0.0";
    EXPECT_EQ(c, expected);
    // The comparison above could still hold if a default changed in AppConfig itself, so these are
    // pinned by value.
    EXPECT_EQ(c.env, ServiceEnv::Prod);
    EXPECT_EQ(c.cache_max_size_mb, 2048u);
    EXPECT_TRUE(c.browser.bookmarks);
    EXPECT_FALSE(c.storage || c.capabilities || c.panels || c.theme || c.settings_destination);
}

TEST(AppConfigReader, RefusedInputs) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // For arrays, "invalid length" gives the index of the first required element that is absent,
    // not the size of the array. In ["P"], element 1 (productNames) has a default and element 2
    // (productVersion) has none, hence length 2. The long array has 26 values for 25 fields, and
    // column 112 is the extra one. A null is fine for some members only: env, browser and
    // homeAppId refuse it.
    const std::vector<Case> cases = {
        {"{}", "missing field `productName` at line 1 column 2"},
        {R"({"productName":"P"})", "missing field `productVersion` at line 1 column 19"},
        {"{\"productVersion\":\"1.0.0\",\n\"x\":1,\n\"productName\":\"a\",\"productName\":\"a\"}",
         "duplicate field `productName` at line 3 column 31"},
        {with(R"("cacheMaxSizeMB":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column 63"},
        {with(R"("cacheMaxSizeMB":2048.0)"), "invalid type: floating point `2048.0`, expected u64 at line 1 column 67"},
        {with(R"("env":"Prod")"), "unknown variant `Prod`, expected `dev` or `prod` at line 1 column 56"},
        {with(R"("env":null)"), "expected value at line 1 column 51"},
        {with(R"("capabilities":{"bogus":true})"),
         "unknown field `bogus`, expected one of `notifications`, `browser`, `terminal`, `proxy`, `autostart`, "
         "`appUse`, `computerUse`, `browserUse`, `mediaCapture` at line 1 column 67"},
        {with(R"("capabilities":{"mediaCapture":{"camera":true}})"),
         "unknown field `camera`, expected one of `visual`, `systemAudio`, `microphone` at line 1 column 84"},
        {with(R"("browser":null)"), "invalid type: null, expected struct BrowserChromeConfig at line 1 column 58"},
        {with(R"("orvaneServers":null)"), "invalid type: null, expected struct OrvaneServers at line 1 column 64"},
        {with(R"("homeAppId":null)"), "invalid type: null, expected a string at line 1 column 60"},
        {with(R"("productNames":[])"), "invalid type: sequence, expected a map at line 1 column 59"},
        {with(R"("updateChannel":"Store")"),
         "unknown variant `Store`, expected `direct` or `store` at line 1 column 67"},
        {R"(["P"])", "invalid length 2, expected struct AppConfig with 25 elements at line 1 column 5"},
        {"[]", "invalid length 0, expected struct AppConfig with 25 elements at line 1 column 2"},
        {R"(["P",{},"1.0.0",null,null,{},"prod","","",1,null,null,null,null,null,null,null,null,{},null,[],null,{},null,{},1])",
         "trailing characters at line 1 column 112"},
        {with(R"("storage":{"cacheMaxSizeMB":null})"), "invalid type: null, expected u64 at line 1 column 76"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.input), c.expected) << c.input;
}

TEST(AppConfigReader, AcceptedShapes) {
    // Unknown keys are skipped at the top level, repeated map keys keep the last value.
    auto c = ok(with(R"("zzz":{"a":[1,{"b":null}]},"productNames":{"en":"A","en":"B"})"));
    EXPECT_EQ(c.product_names.at("en"), "B");

    // An empty object makes the member present with its defaults, while null leaves it absent.
    c = ok(with(R"("storage":{})"));
    ASSERT_TRUE(c.storage);
    EXPECT_EQ(*c.storage, StorageConfig{});
    EXPECT_FALSE(ok(with(R"("storage":null)")).storage);
    // Zero is kept as given and is not replaced by the default of 2048.
    EXPECT_EQ(ok(with(R"("cacheMaxSizeMB":0)")).cache_max_size_mb, 0u);

    c = ok(with(R"("capabilities":{"mediaCapture":{}})"));
    ASSERT_TRUE(c.capabilities);
    // The empty mediaCapture object leaves the capabilities equal to the defaults, yet the
    // configuration as a whole differs from one without them: a present optional is not equal to
    // an empty one.
    EXPECT_EQ(*c.capabilities, CapabilitiesConfig{});
    EXPECT_NE(c, ok(with(R"("browser":{})")));

    EXPECT_TRUE(ok(with(R"("browser":{})")).browser.bookmarks);
    c = ok(with(R"("orvaneServers":{"dev":null})"));
    EXPECT_FALSE(c.orvane_servers.dev || c.orvane_servers.prod);

    // An empty list for prod is kept as present but empty, distinct from dev, which was not given
    // at all.
    c = ok(with(R"("appLinks":{"hostsByEnv":{"prod":[]}})"));
    ASSERT_TRUE(c.app_links);
    EXPECT_TRUE(c.app_links->hosts.empty());
    EXPECT_FALSE(c.app_links->hosts_by_env.dev);
    ASSERT_TRUE(c.app_links->hosts_by_env.prod);
    EXPECT_TRUE(c.app_links->hosts_by_env.prod->empty());

    // An enum may also be written as an object with the variant as its one key and null as the
    // value.
    EXPECT_EQ(ok(with(R"("env":{"dev":null})")).env, ServiceEnv::Dev);
    // Only theme is examined; for the other two it is enough that null is accepted.
    EXPECT_FALSE(ok(with(R"("theme":null,"splash":null,"settingsDestination":null)")).theme);

    // The positional form reads like the object form.
    EXPECT_EQ(ok(R"(["P",{},"1.0.0"])"), ok(R"({"productName":"P","productNames":{},"productVersion":"1.0.0"})"));
}

struct ReaderCase {
    std::string input;
    std::string expected;  // "ok" or the error text
};

// Works for any reader that parse_document takes. Only acceptance or the error text is checked, so
// tests that need the value parse it themselves.
template <class F>
void check_reader(F read, const std::vector<ReaderCase>& cases) {
    for (const auto& c : cases) {
        auto v = orvane::json::parse_document(c.input, read);
        EXPECT_EQ(v ? std::string("ok") : v.error().to_string(), c.expected) << c.input;
    }
}

TEST(PanelThemeReaders, Panels) {
    // Position is left out and content is empty, so the checks below show the defaults of both.
    auto item = orvane::json::parse_document(R"({"id":"a","label":"A","icon":"i","content":{}})", read_panel_item);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->position, PanelPosition::Right);
    EXPECT_EQ(item->content.kind, PanelContentKind::Ovapp);
    EXPECT_TRUE(item->content.app_id.empty());
    EXPECT_FALSE(item->content.path || item->content.page || item->content.query);

    // The array ["a","A","i"] reports length 4 because index 3, the position, has a default and
    // index 4, the content, is required. An unknown key such as x is skipped, and the content's
    // query takes an array, unlike the query of a settings destination.
    check_reader(read_panel_item, {
        {R"({"id":"a","icon":"i"})", "missing field `label` at line 1 column 21"},
        {R"({"id":"a","label":"A","icon":"i","position":null,"content":{}})", "expected value at line 1 column 45"},
        {R"({"id":"a","label":"A","icon":"i","position":"Top","content":{}})",
         "unknown variant `Top`, expected one of `left`, `right`, `top`, `bottom` at line 1 column 49"},
        {R"({"id":"a","label":"A","icon":"i","position":{"top":null},"content":{"kind":"terminal"}})", "ok"},
        {R"({"id":"a","label":"A","icon":"i","content":{"kind":null}})", "expected value at line 1 column 52"},
        {R"({"id":"a","label":"A","icon":"i","x":[1],"content":{"query":[1]}})", "ok"},
        {R"(["a","A","i"])", "invalid length 4, expected struct PanelItem with 5 elements at line 1 column 13"},
        {R"(["a"])", "invalid length 1, expected struct PanelItem with 5 elements at line 1 column 5"},
        {R"(["a","A","i","left",{}])", "ok"},
        {"5", "invalid type: integer `5`, expected struct PanelItem at line 1 column 1"},
    });
    check_reader(read_panel_items, {{"[]", "ok"}});
}

TEST(PanelThemeReaders, ThemeColours) {
    auto style = orvane::json::parse_document(R"({"accentColor":"#A1b2C3","foregroundColor":null})", read_theme_style);
    ASSERT_TRUE(style);
    EXPECT_EQ(style->accent_color, 0xA1B2C3u);
    EXPECT_FALSE(style->foreground_color);
    // Lower-case digits must give the same number as the mixed-case form above.
    EXPECT_EQ(orvane::json::parse_document(R"({"accentColor":"#a1b2c3"})", read_theme_style)->accent_color, 0xA1B2C3u);

    const std::string bad = "theme colors must use opaque #RRGGBB syntax";
    // In turn: short form, alpha digits, no hash, leading space, a letter that is not hexadecimal,
    // and a plus sign that a general number parser could take as part of the value.
    for (const char* v : {"#fff", "#A1B2C3FF", "A1B2C3", " #A1B2C3", "#A1B2CG", "#+1B2C3"}) {
        auto r = orvane::json::parse_document(std::string(R"({"accentColor":")") + v + "\"}", read_theme_style);
        ASSERT_FALSE(r) << v;
        // The message is compared without its position, since the column varies with the length of
        // the value.
        EXPECT_EQ(r.error().message, bad) << v;
        EXPECT_TRUE(r.error().positioned);
    }
    // The two errors are placed differently: a wrong type at the value itself, column 16, but a
    // malformed colour at column 22, the brace after the closing quote at 21. Unknown keys are
    // refused here, whereas panel items skip them.
    check_reader(read_theme_style, {
        {R"({"accentColor":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
        {R"({"accentColor":"#fff"})", "theme colors must use opaque #RRGGBB syntax at line 1 column 22"},
        {R"({"tint":"#ffffff"})",
         "unknown field `tint`, expected one of `pageBackgroundColor`, `windowBackgroundColor`, "
         "`surfaceBackgroundColor`, `foregroundColor`, `mutedForegroundColor`, `accentColor`, `separatorColor`, "
         "`selectionBackgroundColor` at line 1 column 7"},
    });
    check_reader(read_theme_config, {
        {R"({"light":null,"defaultAppearance":{"dark":null}})", "ok"},
        {R"({"defaultAppearance":"Dark"})",
         "unknown variant `Dark`, expected one of `auto`, `light`, `dark` at line 1 column 27"},
        {R"({"accent":1})", "unknown field `accent`, expected one of `light`, `dark`, `defaultAppearance` at line 1 column 9"},
    });
    // The bounds of a 32-bit unsigned number: 4294967295 is accepted and one more is refused. Zero
    // is valid, and an unknown key is skipped.
    check_reader(read_splash_config, {
        {R"({"minDuration":0})", "ok"},
        {R"({"minDuration":4294967295,"x":1})", "ok"},
        {R"({"minDuration":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
        {R"({"minDuration":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
        {R"({"minDuration":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 18"},
    });
}

TEST(SettingsDestinationReader, Shapes) {
    // The same content with the tag last and first must give equal results, which exercises the
    // holding of entries read before the tag.
    auto a = orvane::json::parse_document(R"({"appId":"x","page":"p","kind":"controlAppPage"})", read_settings_destination);
    auto b = orvane::json::parse_document(R"({"kind":"controlAppPage","appId":"x","page":"p"})", read_settings_destination);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::get<ControlAppPage>(*a).page, "p");

    // Of two equal query keys the last stays, and its value may be any JSON, here an array.
    auto q = orvane::json::parse_document(R"({"kind":"browserControlPage","route":"r","query":{"k":1,"k":[2]}})",
                                          read_settings_destination);
    ASSERT_TRUE(q);
    EXPECT_EQ(std::get<BrowserControlPage>(*q).query->at("k").dump(), "[2]");

    // Required means present, not filled: an empty action id is accepted.
    auto arr = orvane::json::parse_document(R"(["nativeAction",""])", read_settings_destination);
    ASSERT_TRUE(arr);
    EXPECT_EQ(std::get<NativeAction>(*arr).action_id, "");

    // Cases with a position fail while the text is being read; those without fail after the tag
    // has selected the alternative. In ["controlAppPage","a"] the tag is not counted, so one value
    // is present out of three and the absent page gives length 1. An explicit null for query is
    // accepted in both the object and the array form.
    check_reader(read_settings_destination, {
        {R"({"kind":"nativeAction","kind":"nativeAction","actionId":"a"})", "duplicate field `kind` at line 1 column 29"},
        {R"({"kind":"NativeAction"})",
         "unknown variant `NativeAction`, expected one of `controlAppPage`, `browserControlPage`, `nativeAction` at "
         "line 1 column 22"},
        {R"({"kind":{"nativeAction":null}})", "invalid type: map, expected variant identifier at line 1 column 8"},
        {R"({"actionId":"a"})", "missing field `kind` at line 1 column 16"},
        // Errors of the alternative's own keys have no position of their own.
        {R"({"kind":"controlAppPage","appId":"a"})", "missing field `page`"},
        {R"({"kind":"controlAppPage"})", "missing field `appId`"},
        {R"({"kind":"nativeAction","actionId":"a","appId":"b"})", "unknown field `appId`, expected `actionId`"},
        {R"({"kind":"browserControlPage","route":"r","route":"s"})", "duplicate field `route`"},
        {R"({"kind":"browserControlPage","route":"r","query":null})", "ok"},
        {R"({"kind":"browserControlPage","route":"r","query":5})", "invalid type: integer `5`, expected a map"},
        {R"({"kind":"browserControlPage","route":1})", "invalid type: integer `1`, expected a string"},
        {R"(["controlAppPage","a"])",
         "invalid length 1, expected struct variant SettingsDestination::ControlAppPage with 3 elements"},
        {R"(["nativeAction"])",
         "invalid length 0, expected struct variant SettingsDestination::NativeAction with 1 element"},
        {R"(["browserControlPage","r",null])", "ok"},
        {"[]", "missing field `kind` at line 1 column 2"},
        {R"("nativeAction")",
         R"(invalid type: string "nativeAction", expected internally tagged enum SettingsDestination at line 1 column 14)"},
    });
}

TEST(SettingsDestinationReader, NestedErrorsArePlacedByTheEnclosingRecord) {
    // The space before the added brace tells two places apart: the destination closes at column
    // 103, but the error is reported at 105, the next token the enclosing record meets.
    EXPECT_EQ(err(with(R"("settingsDestination":{"kind":"controlAppPage","appId":"a"} })")),
              "missing field `page` at line 1 column 105");
    // Here the reader places the error itself, at 69, the closing quote of "x", and the enclosing
    // record leaves that position alone.
    EXPECT_EQ(err(with(R"("settingsDestination":"x")")),
              R"(invalid type: string "x", expected internally tagged enum SettingsDestination at line 1 column 69)");
}

}  // namespace
