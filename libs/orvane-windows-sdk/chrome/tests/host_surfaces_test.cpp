/*
 * Checks how JSON surface declarations become main-surface entries in two stages. Parsing keeps
 * the entries whose role is exactly "main", trims their strings and names the surface id when a
 * field is missing or unsupported. Resolution takes the parsed list together with the ready home
 * app and its pages, and yields content with a final path plus a record with title, kind and
 * flags. Either stage returns an error in place of the whole list.
 */
#include <orvane/windows/chrome/host_surfaces.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace orvane::windows::chrome {
namespace {

using nlohmann::json;

// A success comes back as "parsed", which equals none of the expected messages, so a declaration
// that is wrongly accepted shows up in the caller's comparison.
std::string parse_failure(std::string_view text) {
    const auto parsed = parse_main_surface_declarations(json::parse(text));
    if (parsed) return "parsed";
    EXPECT_EQ(parsed.error().kind, HostSurfaceError::Kind::Invalid) << text;
    return parsed.error().text;
}

TEST(HostSurfaces, ParseMessages) {
    // The id is checked before the content: a blank id with content 7 reports the id. Blank
    // strings and values of the wrong type count as absent, and kinds are case-sensitive, so "URL"
    // is unsupported. In the last case a good first entry does not save the list from the bad
    // second one.
    const std::pair<std::string, std::string> cases[] = {
        {R"([{"role":"main","id":"  ","content":7}])", "main surface has no id"},
        {R"([{"role":"main","content":{"kind":"url","url":"x"}}])", "main surface has no id"},
        {R"([{"role":"main","id":" home ","content":"str"}])", "surface 'home' has no content"},
        {R"([{"role":"main","id":"home"}])", "surface 'home' has no content"},
        {R"([{"role":"main","id":"home","content":{"kind":3}}])", "surface 'home' has no content kind"},
        {R"([{"role":"main","id":"home","content":{"kind":"URL","url":"x"}}])",
         "surface 'home' uses unsupported content kind 'URL'"},
        {R"([{"role":"main","id":"home","content":{"kind":"url","url":"   "}}])", "surface 'home' has no content.url"},
        {R"([{"role":"main","id":"home","content":{"kind":"ovapp"}}])", "surface 'home' has no content.appId"},
        {R"([{"role":"main","id":"t","content":{"kind":"native","name":5}}])", "surface 't' has no content.name"},
        {R"([{"role":"main","id":"a","content":{"kind":"url","url":"u"}},{"role":"main","id":"b"}])",
         "surface 'b' has no content"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parse_failure(text), message) << text;
}

TEST(HostSurfaces, ParsesMainEntriesOnly) {
    // "Main" and " main" are dropped because the role is neither trimmed nor case-folded, and the
    // bare number 5 is skipped without an error. That leaves four of the eight elements.
    const auto parsed = parse_main_surface_declarations(json::parse(R"([
        {"role":"aside","id":"x"}, {"role":"Main","id":"y"}, {"role":" main","id":"z"}, 5,
        {"role":"main","id":" home ","content":{"kind":"ovapp","appId":" app.home ","page":"  ","query":null}},
        {"role":"main","id":"web","content":{"kind":"url","url":" https://a.test "}},
        {"role":"main","id":"t1","content":{"kind":"native","name":"terminal","instanceKey":""}},
        {"role":"main","id":"t2","content":{"kind":"native","name":"Terminal","instanceKey":4}}
    ])"));
    ASSERT_TRUE(parsed) << parsed.error().text;
    ASSERT_EQ(parsed->size(), 4u);
    const auto& home = (*parsed)[0];
    EXPECT_EQ(home.id, "home");
    EXPECT_EQ(home.content, HostSurfaceContent(OvappContent{"app.home", std::nullopt}));
    // A page of blanks counts as no page at all.
    EXPECT_EQ(home.page, std::nullopt);
    ASSERT_TRUE(home.query);
    // An explicit null query stays distinct from an absent one, because resolution rejects the
    // first and accepts the second.
    EXPECT_TRUE(home.query->is_null());
    EXPECT_EQ((*parsed)[1].content, HostSurfaceContent(BrowserContent{"https://a.test", true}));
    // An empty instance key is kept as an empty string, while the number 4 in the next entry
    // becomes no key.
    EXPECT_EQ((*parsed)[2].content, HostSurfaceContent(NativeContent{"terminal", std::string()}));
    EXPECT_EQ((*parsed)[3].content, HostSurfaceContent(NativeContent{"Terminal", std::nullopt}));

    const auto none = parse_main_surface_declarations(json::parse(R"([{"role":"aside"},{"role":"float"}])"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(HostSurfaces, DebugForm) {
    // Strings are quoted, an absent optional prints as None and a present one as Some(...).
    EXPECT_EQ(debug_string(NativeContent{"terminal", std::nullopt}),
              R"(Native { capability: "terminal", instance_key: None })");
    EXPECT_EQ(debug_string(OvappContent{"a", "p?x=1"}), R"(Ovapp { app_id: "a", path: Some("p?x=1") })");
    EXPECT_EQ(debug_string(BrowserContent{"u", true}), R"(Browser { initial_url: "u", reuse_by_url: true })");
}

// The pages map names to paths, and the last member is the path used when a declaration names no
// page.
const ConfiguredHomePages kHome{"app.home",
                                {{"home", "pages/home/index"}, {"list", "pages/list/index?tab=1"}},
                                "pages/home/index"};

// The text must parse, since the result is dereferenced to resolve it; parse errors have their own
// test above.
std::expected<std::vector<MainSurfaceEntry>, HostSurfaceError> resolve(std::string_view surfaces) {
    const auto parsed = parse_main_surface_declarations(json::parse(surfaces));
    EXPECT_TRUE(parsed);
    return resolve_main_surface_entries(*parsed, "app.home", kHome);
}

TEST(HostSurfaces, ResolutionMessages) {
    using enum HostSurfaceError::Kind;
    // The home app is compared first, so a foreign app with a null query reports NotHomeApp and
    // not the bad query. A query that is present but null or an array is an error even without a
    // page.
    const std::pair<std::string, HostSurfaceError> cases[] = {
        {R"([{"role":"main","id":"m","content":{"kind":"ovapp","appId":"other","page":"home"}}])",
         {NotHomeApp, "ovapp main 'm' must match the ready home app 'app.home' before its page can be resolved"}},
        {R"([{"role":"main","id":"m","content":{"kind":"ovapp","appId":"other","query":null}}])",
         {NotHomeApp, "ovapp main 'm' must match the ready home app 'app.home' before its page can be resolved"}},
        {R"([{"role":"main","id":"m","content":{"kind":"ovapp","appId":"app.home","query":null}}])",
         {Unresolved, "query must be an object"}},
        {R"([{"role":"main","id":"m","content":{"kind":"ovapp","appId":"app.home","query":[1]}}])",
         {Unresolved, "query must be an object"}},
        {R"([{"role":"main","id":"m","content":{"kind":"ovapp","appId":"app.home","page":"nope"}}])",
         {Unresolved, "page name: nope not found"}},
    };
    for (const auto& [text, error] : cases) {
        const auto resolved = resolve(text);
        ASSERT_FALSE(resolved) << text;
        EXPECT_EQ(resolved.error(), error);
    }
}

TEST(HostSurfaces, ResolvesPagesTitlesAndFlags) {
    const auto entries = resolve(R"([
        {"role":"main","id":"a","content":{"kind":"ovapp","appId":"other","page":"   "}},
        {"role":"main","id":"b","content":{"kind":"ovapp","appId":"app.home","page":"list","query":{"q":"x y","n":2}}},
        {"role":"main","id":"c","content":{"kind":"ovapp","appId":"app.home","query":{}}},
        {"role":"main","id":"t","content":{"kind":"native","name":"terminal"}},
        {"role":"main","id":"n","content":{"kind":"native","name":"Terminal"}},
        {"role":"main","id":"w","content":{"kind":"url","url":"https://a.test"}}
    ])");
    ASSERT_TRUE(entries) << entries.error().text;
    ASSERT_EQ(entries->size(), 6u);
    // A blank page and no query: no comparison with the home app, no path.
    EXPECT_EQ((*entries)[0].content, HostSurfaceContent(OvappContent{"other", std::nullopt}));
    EXPECT_FALSE((*entries)[0].record.not_ovapp);
    // The configured path already holds "?tab=1", so the query is appended with "&". Its keys come
    // out sorted, n before q although declared the other way round, and the space in "x y" is
    // percent-encoded.
    EXPECT_EQ((*entries)[1].content, HostSurfaceContent(OvappContent{"app.home", "pages/list/index?tab=1&n=2&q=x%20y"}));
    // An empty query object still asks for a path, which is the default page with nothing
    // appended.
    EXPECT_EQ((*entries)[2].content, HostSurfaceContent(OvappContent{"app.home", "pages/home/index"}));
    // The names "terminal" and "Terminal" give the same title, although parsing keeps them apart
    // as content.
    EXPECT_EQ((*entries)[3].record.title, "Terminal");
    EXPECT_EQ((*entries)[4].record.title, "Terminal");
    EXPECT_TRUE((*entries)[3].record.host_content);
    // A url surface has no title at this point; its address serves as the record's identity.
    EXPECT_EQ((*entries)[5].record.title, std::nullopt);
    EXPECT_EQ((*entries)[5].record.kind, "browser");
    EXPECT_EQ((*entries)[5].record.identity, "https://a.test");
    EXPECT_TRUE((*entries)[5].record.host_content);
    EXPECT_TRUE((*entries)[5].record.not_ovapp);

    const auto browser = resolve(R"([{"role":"main","id":"x","content":{"kind":"native","name":"browser"}}])");
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->front().record.title, "Browser");
}

}  // namespace
}  // namespace orvane::windows::chrome
