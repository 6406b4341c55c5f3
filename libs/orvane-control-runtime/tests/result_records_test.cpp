#include "orvane/control_runtime/result_records.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::control_runtime {
namespace {

using control::Json;

std::string dump(const control::JsonValue& v) { return v.get().dump(); }

TEST(ResultRecords, ConditionalKeysAreLeftOutAndNonFiniteFloatsAreNull) {
    EXPECT_EQ(dump(to_json(BrowserElementInfo{})), R"({"exists":false,"visible":false,"enabled":false,"editable":false})");

    BrowserElementInfo cut;
    cut.exists = true;
    cut.text = "abc";
    cut.text_truncated = true;
    cut.value = "";
    BrowserRect rect{1, 2, std::numeric_limits<double>::infinity(), 4, 5, 6, 7, std::nan(""), 9, 10};
    cut.rect = rect;
    EXPECT_EQ(dump(to_json(cut)),
              R"({"exists":true,"visible":false,"enabled":false,"editable":false,"text":"abc","text_truncated":true,)"
              R"("value":"","rect":{"left":1.0,"top":2.0,"width":null,"height":4.0,"right":5.0,"bottom":6.0,)"
              R"("center_x":7.0,"center_y":null,"viewport_width":9.0,"viewport_height":10.0}})");

    EXPECT_EQ(dump(to_json(BrowserTabInfo{.tab_id = "t1", .path = "/", .session_id = 3})),
              R"({"tab_id":"t1","path":"/","session_id":3,"can_go_back":false,"can_go_forward":false})");
    BrowserWaitResult waited{.elapsed_ms = 12, .current_url = "https://a.test/"};
    EXPECT_EQ(dump(to_json(waited)), R"({"elapsed_ms":12,"current_url":"https://a.test/"})");
    waited.value = control::JsonValue(Json(true));
    waited.element = BrowserElementInfo{.exists = true, .visible = true, .enabled = true};
    EXPECT_EQ(dump(to_json(waited)),
              R"({"elapsed_ms":12,"current_url":"https://a.test/","element":{"exists":true,"visible":true,)"
              R"("enabled":true,"editable":false},"value":true})");

    EXPECT_EQ(dump(to_json(DeviceState{"p", "Phone", "mobile", 1, 2, true, Appearance::Dark})),
              R"({"id":"p","name":"Phone","group":"mobile","width":1,"height":2,"landscape":true,"appearance":"dark"})");
    EXPECT_EQ(dump(to_json(WindowInfo{"w", "T", true, true, false, 800, 600})),
              R"({"id":"w","title":"T","focused":true,"main":true,"visible":false,"width":800,"height":600})");
}

TEST(RouteMatching, KeysDropLeadingSlashesAndTheQuery) {
    const struct {
        const char* a;
        const char* b;
        bool routes;
        bool locations;
    } cases[] = {
        {"/pages/a", "pages/a", true, true},
        {"//pages/a?x=1", "pages/a?y=2", true, true},
        {"pages/a/", "pages/a", false, false},
        {"pages/a#top", "pages/a", false, true},
        {"pages/a#top?x", "pages/a#top", true, true},
        {"///", "?x=1", true, true},
        {"Pages/A", "pages/a", false, false},
        {"pages//a", "pages/a", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(page_routes_equal(c.a, c.b), c.routes);
        EXPECT_EQ(page_locations_equal(c.a, c.b), c.locations);
    }
    EXPECT_EQ(page_route_key("/a/b?q#f"), "a/b");
    EXPECT_EQ(page_location_key("/a/b#f?q"), "a/b");
}

TEST(PageInfo, AnOpenedInstanceTakesItsNameFromTheFirstMatchingDeclaredPage) {
    const std::vector<DeclaredPage> declared = {{"Home", "pages/index"}, {"Second", "/pages/index"}, {"Other", "pages/o"}};
    const std::vector<SurfaceShowing> surfaces = {{"main", "i7"}, {"dock", std::nullopt}, {"float", "i7"}, {"x", "i8"}};
    PageInstanceSnapshot snap;
    snap.stack_position = 2;
    snap.owner = {PageOwner::Kind::Page, "i1"};
    snap.instance_id = "i7";
    snap.path = "/pages/index?x=1";
    snap.render_state = "painted";
    snap.query = Json{{"x", "1"}};
    snap.current = true;
    snap.presentation = 1;
    snap.ready = true;
    EXPECT_EQ(dump(to_json(dev_page_info_for_instance("app", declared, surfaces, snap))),
              R"({"appid":"app","declared":true,"opened":true,"instance_id":"i7","name":"Home","path":"/pages/index?x=1",)"
              R"("query":{"x":"1"},"current":true,"in_stack":true,"stack_index":2,)"
              R"("owner":{"kind":"page","page_instance_id":"i1"},"presentation":"panel","lifecycle":null,)"
              R"("surface_ids":["main","float"],"ready":true,"webview_attached":false,"webview_ready":false,)"
              R"("webview_error":null,"bridge_ready":false,"render_state":"painted","input_supported":true})");

    PageInstanceSnapshot off;
    off.instance_id = "i9";
    off.path = "pages/unknown";
    off.owner = {PageOwner::Kind::Scene, "s1"};
    off.lifecycle = "hidden";
    const auto info = dev_page_info_for_instance("app", declared, surfaces, off);
    EXPECT_FALSE(info.declared);
    EXPECT_EQ(info.name, "");
    EXPECT_FALSE(info.in_stack);
    EXPECT_TRUE(info.surface_ids.empty());
    const Json j = to_json(info).get();
    EXPECT_TRUE(j.at("stack_index").is_null());
    EXPECT_EQ(j.at("owner").dump(), R"({"kind":"scene","scene_id":"s1"})");
    EXPECT_EQ(j.at("presentation"), "window");
    EXPECT_EQ(j.at("lifecycle"), "hidden");

    off.owner = {PageOwner::Kind::Host, ""};
    off.name = "Own";
    const auto hosted = dev_page_info_for_instance("app", declared, surfaces, off);
    EXPECT_EQ(hosted.owner.get().dump(), R"({"kind":"host"})");
    EXPECT_EQ(hosted.name, "Own");
}

}  // namespace
}  // namespace orvane::control_runtime
