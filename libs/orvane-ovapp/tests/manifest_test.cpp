/*
 * Pins the exact text and order of the manifest parser's refusals, and the values an accepted
 * manifest ends up with. Most refusal cases patch one small valid manifest and pass it through
 * error_of, which turns the parse result into a string to compare. Further tests parse whole
 * manifests and compare fields, or compare the positional array form with the object form. The
 * last groups call the path rules and the runtime version floor directly, then the floor once more
 * through a parsed manifest. Each test builds its own JSON, so no state passes from one to
 * another.
 */
#include "orvane/ovapp/manifest/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/update/update_error.h"

using namespace orvane::ovapp;
using nlohmann::json;

namespace {

// A valid manifest with two pages; each case patches it.
json base_manifest() {
    // The patches lean on these values: tab bar cases refer to the pages `home` and `me`, and a
    // bar needs at least two items. Renaming a page here would make those cases fail on an unknown
    // page instead of the rule they aim at.
    return json::parse(R"({
        "appId": "app.one", "appName": "One", "version": "1.0.0",
        "pages": [{"name": "home", "path": "pages/home"}, {"name": "me", "path": "pages/me"}]
    })");
}

json tab_bar(std::initializer_list<json> items) { return json{{"items", json(items)}}; }
json item(std::string page) { return json{{"page", std::move(page)}}; }

// An accepted manifest gives "<accepted>", so a case that wrongly passes shows up as an ordinary
// text mismatch and error() is never read on a success. The kind check is non-fatal, so the
// message is still returned and compared when the kind differs.
std::string error_of(const json& manifest) {
    auto c = parse_ovapp_config(manifest);
    if (c) return "<accepted>";
    // Every refusal is a parameter fault; the text is what callers print.
    EXPECT_EQ(c.error().kind, OvAppError::Kind::InvalidParameter);
    return c.error().message;
}

struct Case {
    const char* what;
    // The replacement is shallow: a patched `tabBar` or `pages` takes the place of the whole old
    // value, with no merging inside it. A null is stored as null and does not remove the key,
    // which is why {"version": null} gives a type error and not the text for a missing version.
    const char* patch;  // top-level keys that replace those of the base manifest
    const char* message;
};

// Parsing stops at one message, so where a patch breaks several rules the expected text also fixes
// their order. The `appService` case has empty `pages` too, yet the legacy key is named; the case
// with empty `pages`, a bad tab bar and a bad plug-in name reports the pages. Reordering checks in
// the parser changes these results even if each rule stays the same.
TEST(ParseOvAppConfig, RefusesWithTheFirstFailingRule) {
    // The showOn cases count items per host, and an item without showOn counts for every host.
    // With `home` everywhere and two items for desktop only, desktop has 3 and mobile has 1, so
    // mobile is named. An empty showOn list counts for no host: `home` everywhere, one hidden item
    // and one for mobile leave mobile 2 and desktop 1, so desktop is named.
    const Case cases[] = {
        {"legacy appService", R"({"appService": "x.js", "pages": []})",
         R"("appService" is no longer supported; use "logic" instead)"},
        {"legacy tab bar key first", R"({"pages": [], "tabBar": {"list": [], "items": 5}})",
         "tabBar.list: removed; use tabBar.items"},
        {"legacy border style", R"({"tabBar": {"borderStyle": "black"}})",
         "tabBar.borderStyle: removed; use tabBar.style.dividerColor"},
        {"legacy position", R"({"tabBar": {"position": "top"}})",
         "tabBar.position: removed; use remove it; the host owns tabbar placement"},
        {"legacy pagePath at 1", R"({"tabBar": {"items": [{"page": "home"}, {"pagePath": "x"}]}})",
         "tabBar.items[1].pagePath: removed; use page (the configured page name from pages[].name)"},
        {"both names", R"({"name": "Other"})", "duplicate field `appName`"},
        {"version null", R"({"version": null})", "invalid type: null, expected a string"},
        {"version blank", R"({"version": "  "})", R"("version" must not be empty)"},
        {"two parts", R"({"version": "1.2"})", R"("version" must be a semantic version (major.minor.patch))"},
        {"pre-release", R"({"version": "1.2.3-beta"})", R"("version" must be a semantic version (major.minor.patch))"},
        {"build suffix", R"({"version": "1.2.3+7"})", R"("version" must be a semantic version (major.minor.patch))"},
        {"too large", R"({"version": "4294967296.0.0"})", R"("version" must be a semantic version (major.minor.patch))"},
        {"floor not a version", R"({"minRuntime": "0.30"})",
         R"("minRuntime" must be a semantic version (major.minor.patch))"},
        {"floor a number", R"({"minRuntime": 5})", "invalid type: integer `5`, expected a string"},
        {"logic empty", R"({"logic": "  "})", R"("logic" entry must not be empty)"},
        {"logic dot first", R"({"logic": "./main.js"})", R"("logic" entry must stay within the ovapp package: "./main.js")"},
        {"logic leaves", R"({"logic": "a/../main.js"})",
         R"("logic" entry must stay within the ovapp package: "a/../main.js")"},
        {"logic absolute", R"({"logic": "/main.js"})", R"("logic" entry must stay within the ovapp package: "/main.js")"},
        {"logic drive", R"({"logic": "C:main.js"})", R"("logic" entry must stay within the ovapp package: "C:main.js")"},
        {"logic backslash", R"({"logic": "dist\\main.js"})",
         R"("logic" entry must stay within the ovapp package: "dist\\main.js")"},
        {"logic number", R"({"logic": 3})", "data did not match any variant of untagged enum OvAppLogicEntry"},
        {"no pages beats bad tab bar and plug-in", R"({"pages": [], "tabBar": {"items": []}, "plugins": {".": {}}})",
         R"("pages" must not be empty)"},
        {"page name dash", R"({"pages": [{"name": "-home", "path": "p"}]})",
         R"("pages" entry name must use letters, numbers, '_' or '-': "-home")"},
        {"page name non-ASCII", R"({"pages": [{"name": "hôme", "path": "p"}]})",
         R"("pages" entry name must use letters, numbers, '_' or '-': "hôme")"},
        {"page name twice", R"({"pages": [{"name": "home", "path": "a"}, {"name": "home", "path": "b"}]})",
         R"("pages" entry name must be unique: "home")"},
        {"page path rooted", R"({"pages": [{"name": "home", "path": "/pages/home"}]})",
         R"("pages" entry path must stay within the ovapp package: "/pages/home")"},
        {"page path backslash", R"({"pages": [{"name": "home", "path": "pages\\home"}]})",
         R"("pages" entry path must stay within the ovapp package: "pages\\home")"},
        {"page path missing", R"({"pages": [{"name": "home"}]})", "missing field `path`"},
        {"plug-in dot", R"({"plugins": {".": {"version": "1"}}})", R"("plugins" names must be safe path components: ".")"},
        {"plug-in colon", R"({"plugins": {"a:b": {"version": "1"}}})",
         R"("plugins" names must be safe path components: "a:b")"},
        {"plug-in without version", R"({"plugins": {"maps": {"main": "x.js"}}})",
         R"("plugins.maps.version" must be a safe path component: "")"},
        {"plug-in version with slash", R"({"plugins": {"maps": {"version": "1/2"}}})",
         R"("plugins.maps.version" must be a safe path component: "1/2")"},
        {"plug-in id leaves", R"({"plugins": {"maps": {"version": "1", "ovPluginId": "../x"}}})",
         R"("plugins.maps.ovPluginId" must be a safe path component: "../x")"},
        {"plug-in id rooted", R"({"plugins": {"maps": {"version": "1", "ovPluginId": "/etc/passwd"}}})",
         R"("plugins.maps.ovPluginId" must be a safe path component: "/etc/passwd")"},
        {"plug-in id dot-dot", R"({"plugins": {"maps": {"version": "1", "ovPluginId": ".."}}})",
         R"("plugins.maps.ovPluginId" must be a safe path component: "..")"},
        {"plug-in main leaves", R"({"plugins": {"maps": {"version": "1", "main": "../../x.js"}}})",
         R"("plugins.maps.main" must stay within the plug-in package: "../../x.js")"},
        {"plug-in main rooted", R"({"plugins": {"maps": {"version": "1", "main": "/etc/passwd"}}})",
         R"("plugins.maps.main" must stay within the plug-in package: "/etc/passwd")"},
        {"plug-in main backslash", R"({"plugins": {"maps": {"version": "1", "main": "a\\b.js"}}})",
         R"("plugins.maps.main" must stay within the plug-in package: "a\\b.js")"},
        {"plug-in main dot first", R"({"plugins": {"maps": {"version": "1", "main": "./x.js"}}})",
         R"("plugins.maps.main" must stay within the plug-in package: "./x.js")"},
        {"appearance capital", R"({"appearance": "Dark"})", "unknown variant `Dark`, expected one of `auto`, `light`, `dark`"},
        {"appearance two keys", R"({"appearance": {"dark": null, "light": null}})",
         "invalid value: map, expected map with a single key"},
        {"appearance number", R"({"appearance": 1})", "invalid type: integer `1`, expected string or map"},
        {"tab bar unknown key", R"({"tabBar": {"items": [], "size": 1}})",
         "unknown field `size`, expected one of `presentation`, `style`, `items`"},
        {"tab bar without items", R"({"tabBar": {}})", "missing field `items`"},
        {"style unknown key", R"({"tabBar": {"items": [], "style": {"color": "#fff"}}})",
         "unknown field `color`, expected one of `foregroundColor`, `selectedForegroundColor`, `backgroundColor`, "
         "`dividerColor`"},
        {"item unknown key", R"({"tabBar": {"items": [{"page": "home", "badge": "1"}]}})",
         "unknown field `badge`, expected one of `page`, `text`, `iconPath`, `showOn`"},
        {"item without page", R"({"tabBar": {"items": [{"text": "x"}]}})", "missing field `page`"},
        {"showOn not a list", R"({"tabBar": {"items": [{"page": "home", "showOn": "mobile"}]}})",
         R"(invalid type: string "mobile", expected a sequence)"},
        {"bad colour", R"({"tabBar": {"items": [], "style": {"dividerColor": "#12345"}}})",
         "expected #RRGGBB or #RRGGBBAA"},
        {"text map without default", R"({"tabBar": {"items": [{"page": "home", "text": {"en": "Home"}}]}})",
         "a language map needs a `default` entry"},
        {"one item", R"({"tabBar": {"items": [{"page": "home"}]}})", "tabBar.items: expected 2 to 10 items"},
        {"mobile left with one",
         R"({"tabBar": {"items": [{"page": "home"}, {"page": "me", "showOn": ["desktop"]},
                                   {"page": "home", "showOn": ["desktop"]}]}})",
         "tabBar.items: 1 item(s) left for mobile; showOn must leave every host at least 2"},
        {"empty showOn hides everywhere",
         R"({"tabBar": {"items": [{"page": "home"}, {"page": "me", "showOn": []}, {"page": "me", "showOn": ["mobile"]}]}})",
         "tabBar.items: 1 item(s) left for desktop; showOn must leave every host at least 2"},
        {"translucent foreground",
         R"({"tabBar": {"items": [{"page": "home"}, {"page": "me"}], "style": {"foregroundColor": "#102030FE"}}})",
         "tabBar.style.foregroundColor: expected opaque #RRGGBB"},
        {"immersive with background and divider",
         R"({"tabBar": {"presentation": "immersive", "items": [{"page": "home"}, {"page": "me"}],
                        "style": {"backgroundColor": "#000000", "dividerColor": "#00000080"}}})",
         "tabBar.style.backgroundColor: must be omitted when tabBar.presentation is immersive"},
        {"immersive with divider",
         R"({"tabBar": {"presentation": {"immersive": null}, "items": [{"page": "home"}, {"page": "me"}],
                        "style": {"dividerColor": "#00000080"}}})",
         "tabBar.style.dividerColor: must be omitted when tabBar.presentation is immersive"},
        {"blank page", R"({"tabBar": {"items": [{"page": "home"}, {"page": " "}]}})",
         "tabBar.items[1].page: expected a non-empty configured page name"},
        {"unknown page", R"({"tabBar": {"items": [{"page": "home"}, {"page": " nope "}]}})",
         "tabBar.items[1].page: 'nope' is not a registered page name"},
        {"icon leaves", R"({"tabBar": {"items": [{"page": "home", "iconPath": "../i.png"}, {"page": "me"}]}})",
         "tabBar.items[0].iconPath: path must stay within the ovapp package"},
        {"icon rooted", R"({"tabBar": {"items": [{"page": "home"}, {"page": "me", "iconPath": "/i.png"}]}})",
         "tabBar.items[1].iconPath: path must stay within the ovapp package"},
    };
    // Each case starts from a fresh base, so one patch cannot leak into the next. The comparison
    // is non-fatal and prints `what`, so one run lists every failing case.
    for (const auto& c : cases) {
        auto manifest = base_manifest();
        manifest.update(json::parse(c.patch));
        EXPECT_EQ(error_of(manifest), c.message) << c.what;
    }
    // A patch can replace a key but not remove it, so the missing version needs its own erase. It
    // gives the same message as a blank version, unlike null.
    auto no_version = base_manifest();
    no_version.erase("version");
    EXPECT_EQ(error_of(no_version), R"("version" must not be empty)");
    // A root that is neither an object nor an array is refused by type before any field is looked
    // at.
    EXPECT_EQ(error_of(json(5)), "invalid type: integer `5`, expected struct OvAppConfig");
    // The reported length is 6 although the array holds one value. Missing values before index 6
    // are passed over, and the first one that cannot be left out is the tab bar at that index, so
    // the number is the slot where reading stopped.
    EXPECT_EQ(error_of(json::parse("[\"a\"]")), "invalid length 6, expected struct OvAppConfig with 9 elements");
}

TEST(ParseOvAppConfig, TabBarItemCountBounds) {
    auto manifest = base_manifest();
    // Eleven is one above the limit. Items that repeat the same page are accepted, so one name is
    // enough to fill the bar and only the count decides the outcome.
    std::vector<json> items(11, item("home"));
    manifest["tabBar"] = json{{"items", items}};
    EXPECT_EQ(error_of(manifest), "tabBar.items: expected 2 to 10 items");
    // Dropping one item leaves ten, the largest count accepted. The lower bound is covered by the
    // one-item case in the refusal table.
    items.pop_back();
    manifest["tabBar"] = json{{"items", items}};
    auto ten = parse_ovapp_config(manifest);
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->tab_bar->items.size(), 10u);
}

TEST(ParseOvAppConfig, AcceptsAndNormalises) {
    auto manifest = base_manifest();
    // `name` is read as another spelling of `appName`. Both together are refused as a duplicate
    // field, so `appName` has to go before `name` is patched in.
    manifest.erase("appName");
    // This manifest gathers the odd but accepted spellings: surrounding spaces, a blank floor,
    // single-key maps in place of plain names, null and empty icon paths, and unknown keys at the
    // top level and inside a page. Unknown keys are tolerated there, while the tab bar, its style
    // and its items refuse them.
    manifest.update(json::parse(R"({
        "name": "Legacy name", "version": " 01.2.3 ", "minRuntime": "  ", "logic": " dist//main.js ",
        "pages": [{"name": "home-1", "path": " pages/home "}, {"name": "Home_2", "path": "a/./b", "extra": 1}],
        "appearance": {"dark": null},
        "plugins": {"zeta": {"version": " 2.0 ", "pages": {"b": "x", "a": "y"}, "ovPluginId": "z-1", "main": " lib/z.js "},
                    "alpha": {"version": "1"}},
        "tabBar": {"items": [
            {"page": " home-1 ", "iconPath": "", "text": {"default": "Home", "ZH-hant-tw": "Z", "en": "E"}},
            {"page": "Home_2", "showOn": ["mobile", {"desktop": null}], "text": "Me", "iconPath": null}],
            "style": {"dividerColor": " #00000080 ", "backgroundColor": "#FFfFfF"}},
        "unknownKey": true
    })"));
    auto c = parse_ovapp_config(manifest);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->app_name, "Legacy name");
    // Only the surrounding spaces go. The leading zero stays, so the stored text is not a
    // canonical form of the version and 01.2.3 and 1.2.3 remain different strings.
    EXPECT_EQ(c->version, "01.2.3");
    // A floor made of blanks means no floor, whereas a blank `version` is an error.
    EXPECT_EQ(c->min_runtime, std::nullopt);
    // The entry is trimmed but not otherwise rewritten: the doubled slash is accepted and kept.
    EXPECT_EQ(c->logic, (OvAppLogicEntry{std::string("dist//main.js")}));
    EXPECT_EQ(c->pages[0].path, " pages/home ");  // kept as written
    EXPECT_EQ(c->appearance, AppearanceMode::Dark);
    ASSERT_EQ(c->plugins.size(), 2u);
    // `zeta` is written first in the manifest but `alpha` comes first here, so iteration follows
    // the names and not the written order. The pages inside a plug-in behave the same way, with
    // `a` ahead of `b`.
    EXPECT_EQ(c->plugins.begin()->first, "alpha");
    EXPECT_EQ(c->plugins.at("zeta").version, "2.0");
    EXPECT_EQ(c->plugins.at("zeta").pages.begin()->first, "a");
    EXPECT_EQ(c->plugins.at("zeta").main, "lib/z.js");
    // A plug-in without `main` is accepted and keeps an empty string, so users of the config have
    // to expect that value.
    EXPECT_EQ(c->plugins.at("alpha").main, "");

    const auto& bar = *c->tab_bar;
    EXPECT_EQ(bar.presentation, TabBarPresentation::Standard);
    // The manifest sets neither presentation, selection nor visibility, so these three lines pin
    // the defaults of a freshly parsed bar.
    EXPECT_EQ(bar.selected_index, 0);
    EXPECT_FALSE(bar.shown);
    // A colour is packed as red, green, blue, alpha from the high byte down. "#00000080" becomes
    // 0x00000080, with alpha 0x80 in the low byte; the six-digit "#FFfFfF" gets alpha FF and
    // becomes 0xFFFFFFFF. Hex digits of either case are read, and surrounding spaces are dropped.
    EXPECT_EQ(bar.style.divider_color, ColorRgba{0x00000080});
    EXPECT_EQ(bar.style.background_color, ColorRgba{0xFFFFFFFF});
    EXPECT_EQ(bar.items[0].page, "home-1");
    // The item's " home-1 " is trimmed before it is matched to a page name. The path copied into
    // the bar is trimmed as well, although the page entry itself keeps its spaces, so the two
    // strings can differ for the same page.
    EXPECT_EQ(bar.items[0].page_path, "pages/home");
    // An empty iconPath stays as an empty string, while the null one on the second item becomes no
    // value. Code that asks only whether a path is present treats these two differently.
    EXPECT_EQ(bar.items[0].icon_path, "");
    // `default` is taken out of the map into its own field, and the other keys get the usual
    // letter case of language tags: "ZH-hant-tw" is stored as "zh-Hant-TW". A lookup has to use
    // that form.
    EXPECT_EQ(bar.items[0].text, (LocalizedText{LanguageMap{"Home", {{"en", "E"}, {"zh-Hant-TW", "Z"}}}}));
    EXPECT_EQ(bar.items[1].page_path, "a/./b");
    // A host may be written as a name or as a map with a single key and a null value; both forms
    // give the same result and the written order is kept. Since the first item has no showOn,
    // mobile and desktop each see two items, which is the least allowed.
    EXPECT_EQ(bar.items[1].show_on, (std::vector<TabBarHost>{TabBarHost::Mobile, TabBarHost::Desktop}));
    EXPECT_EQ(bar.items[1].icon_path, std::nullopt);

    // A leading plus is accepted, and 4294967295 is the largest part that fits in 32 unsigned
    // bits. The refusal table holds the neighbour, 4294967296, so together they fix the limit.
    for (const char* v : {"+1.2.3", "4294967295.0.0"}) {
        auto m = base_manifest();
        m["version"] = v;
        EXPECT_TRUE(parse_ovapp_config(m)) << v;
    }
    // `logic` may be a boolean or null as well as a path. A "." segment is accepted inside the
    // path, while the refusal table shows that the same segment at the front is not.
    for (auto logic : {json(false), json(true), json(nullptr), json("dist/./main.js")}) {
        auto m = base_manifest();
        m["logic"] = logic;
        EXPECT_TRUE(parse_ovapp_config(m)) << logic.dump();
    }
}

// The array form gives the values by position, with null for an optional one left out. `pages` is
// at index 5 and the tab bar at index 6; inside the bar the order is presentation, style, items,
// and an item begins with its page. A field inserted into any of these shifts the later positions
// and breaks existing arrays.
TEST(ParseOvAppConfig, PositionalFormReadsLikeTheObjectForm) {
    auto object = base_manifest();
    object["tabBar"] = tab_bar({item("home"), item("me")});
    const auto array = json::array({"app.one", "One", "1.0.0", nullptr, nullptr, object["pages"],
                                    json::array({"standard", json::object(), json::array({json::array({"home"}),
                                                                                           json::array({"me"})})}),
                                    "auto", json::object()});
    auto a = parse_ovapp_config(array);
    auto o = parse_ovapp_config(object);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(o) << o.error().message;
    // Whole configs are compared, so the explicit "standard", "auto" and empty objects must equal
    // the defaults that the object form gets by leaving them out.
    EXPECT_EQ(*a, *o);

    // Trailing values default, but `tabBar` must be given in this form.
    auto short_form = array;
    short_form.erase(short_form.begin() + 6, short_form.end());  // leaves six values
    EXPECT_EQ(error_of(short_form), "invalid length 6, expected struct OvAppConfig with 9 elements");
    // A tenth value is an error and is not ignored, unlike an unknown key in the object form.
    auto long_form = array;
    long_form.push_back(1);
    EXPECT_EQ(error_of(long_form), "invalid length 10, expected fewer elements in array");
}

// The two rules differ on the empty string: it is a plain relative path but not a component. Dots
// matter only as a whole segment, so "c..d" and "..." pass while ".." does not. A single dot is
// refused at the start of a path but accepted further in, and a colon is refused by both, which
// covers drive prefixes such as "C:a".
TEST(PathRules, PlainRelativePathsAndSafeComponents) {
    for (auto p : {"", "pages/home", "a/./b", "a//b", "a/", "a.b/c..d"}) EXPECT_TRUE(is_plain_relative_path(p)) << p;
    for (auto p : {"./a", "a/../b", "..", "/a", "C:a", "c:/a", "."}) EXPECT_FALSE(is_plain_relative_path(p)) << p;
    for (auto c : {"maps", "1.0.0", "a b", "..."}) EXPECT_TRUE(is_safe_path_component(c)) << c;
    for (auto c : {"", ".", "..", "a/b", "a\\b", "a:b"}) EXPECT_FALSE(is_safe_path_component(c)) << c;
}

TEST(RuntimeFloor, ComparesMajorAndMinorOnly) {
    EXPECT_TRUE(check_runtime_compatibility("0.30.9", "0.30.0", "app.one", "1.0.0"));
    EXPECT_TRUE(check_runtime_compatibility("0.29.99", "0.30.0", "app.one", "1.0.0"));
    EXPECT_TRUE(check_runtime_compatibility("0.99.0", "1.0.0", "app.one", "1.0.0"));

    // The message shortens the floor to the two parts that are compared, "0.31", but prints the
    // runtime in full.
    auto too_old = check_runtime_compatibility("0.31.0", "0.30.0", "app.one", "1.2.0");
    ASSERT_FALSE(too_old);
    EXPECT_EQ(to_string(too_old.error()),
              "app.one update 1.2.0 requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first");
    auto bad_floor = check_runtime_compatibility("0.31", "0.30.0", "app.one", "1.2.0");
    ASSERT_FALSE(bad_floor);
    EXPECT_EQ(to_string(bad_floor.error()), "invalid minRuntime '0.31' from update metadata for app.one@1.2.0");
    // The floor is valid here, so the failure can come only from the runtime string, which has its
    // own message without the app's name.
    auto bad_runtime = check_runtime_compatibility("0.31.0", "x", "app.one", "1.2.0");
    ASSERT_FALSE(bad_runtime);
    EXPECT_EQ(to_string(bad_runtime.error()), "invalid SDK runtime version 'x'");
}

// Here the runtime version is not passed in; the expected message shows it as 0.30.0. A manifest
// without a floor passes, and so does 0.30.9, because the patch number is ignored. These
// expectations are tied to that runtime version.
TEST(RuntimeFloor, ManifestFloorGivesTheHostError) {
    auto manifest = base_manifest();
    EXPECT_TRUE(check_runtime_floor(*parse_ovapp_config(manifest), "app.one"));
    manifest["minRuntime"] = "0.30.9";
    EXPECT_TRUE(check_runtime_floor(*parse_ovapp_config(manifest), "app.one"));
    // The floor is trimmed when the manifest is parsed, so the message reads ">= 1.0" without the
    // spaces. The "update 1.0.0" in it is the manifest's own version, which merely happens to
    // equal the floor.
    manifest["minRuntime"] = " 1.0.0 ";
    auto refused = check_runtime_floor(*parse_ovapp_config(manifest), "app.one");
    ASSERT_FALSE(refused);
    // The same text as the direct check, now wrapped as a host error with code "6002". Comparing
    // the whole error pins the code along with the wording.
    EXPECT_EQ(refused.error(),
              OvAppError::vesk_js_host(
                  "6002", "app.one update 1.0.0 requires runtime >= 1.0, current SDK runtime is 0.30.0; update host app first"));
}

}  // namespace
