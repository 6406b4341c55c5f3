/*
 * Pins down how two JSON arrays become a list of panel items. Activators are first indexed by the
 * surface their action names; surfaces are then converted in order, each finding its activator by
 * trimmed id to supply a label and icon. The cases feed parsed JSON through these calls and check
 * the resulting fields, the label fallbacks and the entries left out. Unusable entries are
 * expected to vanish without an error, so the checks rest on the number and content of the
 * results.
 */
#include "orvane/service/ui_surfaces.h"

#include <gtest/gtest.h>

namespace orvane::service {
namespace {

using app_context::PanelContentKind;
using app_context::PanelItem;
using app_context::PanelPosition;
using nlohmann::json;

TEST(IndexActivatorsBySurface, KeysByTrimmedSurfaceAndLaterWins) {
    const json activators = json::parse(R"([
        {"label": "first", "action": {"surface": " files\u3000"}},
        {"label": "no action"},
        {"label": "surface not a string", "action": {"surface": 5}},
        {"label": "blank", "action": {"surface": " \t "}},
        "not an object",
        {"label": "other", "action": {"surface": "notes"}},
        {"label": "second", "action": {"surface": "files"}}
    ])");
    const ActivatorIndex index = index_activators_by_surface(activators);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at("files").at("label"), "second");
    EXPECT_EQ(index.at("notes").at("label"), "other");

    // An object where an array is expected counts as no activators, not as a failure.
    EXPECT_TRUE(index_activators_by_surface(json::object()).empty());
}

TEST(PanelItemFromUiSurface, ConvertsAcceptedEntriesInOrder) {
    const json surfaces = json::parse(R"([
        {"id": " chat ", "role": "aside", "edge": " left ",
         "content": {"kind": "ovapp", "appId": "app.chat", "path": "pages/index", "page": "main",
                     "query": {"a": 1}}},
        {"id": "term", "role": "aside", "edge": "bottom",
         "content": {"kind": "native", "name": "terminal"}},
        {"id": "plain", "role": "aside", "edge": "top",
         "content": {"kind": "ovapp", "appId": "app.plain", "query": null}}
    ])");
    // "term" gets no activator and "plain" gets an empty label, so the three items take their
    // labels from three sources: the activator, the id and the app id.
    const ActivatorIndex activators = index_activators_by_surface(json::parse(R"([
        {"label": "Chat", "icon": "icons/chat.svg", "action": {"surface": "chat"}},
        {"label": "", "icon": "icons/plain.svg", "action": {"surface": "plain"}}
    ])"));

    const std::vector<PanelItem> items = panel_item_from_ui_surface(surfaces, activators);
    // ASSERT rather than EXPECT: with a wrong count the test must stop before indexing items[0] to
    // items[2].
    ASSERT_EQ(items.size(), 3u);

    EXPECT_EQ(items[0].id, "chat");
    EXPECT_EQ(items[0].label, "Chat");
    EXPECT_EQ(items[0].icon, "icons/chat.svg");
    EXPECT_EQ(items[0].position, PanelPosition::Left);
    EXPECT_EQ(items[0].content.kind, PanelContentKind::Ovapp);
    EXPECT_EQ(items[0].content.app_id, "app.chat");
    EXPECT_EQ(items[0].content.path, "pages/index");
    EXPECT_EQ(items[0].content.page, "main");
    EXPECT_EQ(items[0].content.query, json::parse(R"({"a": 1})"));

    // No activator: the label falls back to the id, the icon stays empty.
    EXPECT_EQ(items[1].label, "term");
    EXPECT_EQ(items[1].icon, "");
    EXPECT_EQ(items[1].position, PanelPosition::Bottom);
    EXPECT_EQ(items[1].content.kind, PanelContentKind::Terminal);
    EXPECT_EQ(items[1].content.app_id, "");
    EXPECT_FALSE(items[1].content.path.has_value());

    // An empty activator label falls back to the app id; its icon still counts.
    EXPECT_EQ(items[2].label, "app.plain");
    EXPECT_EQ(items[2].icon, "icons/plain.svg");
    // A null query is read as absent, not kept as a JSON null.
    EXPECT_FALSE(items[2].content.query.has_value());
}

TEST(PanelItemFromUiSurface, SkipsEntriesItDoesNotAccept) {
    // Accepted as it stands. Each case changes one place in a copy, so a skipped entry can be put
    // down to that place.
    const json good = json::parse(
        R"({"id": "x", "role": "aside", "edge": "right", "content": {"kind": "ovapp", "appId": "a"}})");
    struct Case {
        const char* what;
        // JSON pointer to the member that `value` overwrites; "/content" replaces the whole
        // object, "/content/kind" just one member of it.
        const char* pointer;
        json value;
    };
    const Case cases[] = {
        {"blank id", "/id", " "},
        {"id not a string", "/id", 7},
        {"role other than aside", "/role", "main"},
        {"role in capitals", "/role", "Aside"},
        {"content not an object", "/content", "ovapp"},
        {"unknown kind", "/content/kind", "web"},
        {"ovapp without appId", "/content/appId", nullptr},
        {"ovapp with empty appId", "/content/appId", ""},
        {"ovapp with a blank appId", "/content/appId", " \t"},
        {"native that is not a terminal", "/content", json{{"kind", "native"}, {"name", "clock"}}},
        {"unknown edge", "/edge", "middle"},
        {"edge in capitals", "/edge", "Left"},
        {"edge not a string", "/edge", 1},
    };
    for (const Case& c : cases) {
        json surface = good;
        surface[json::json_pointer(c.pointer)] = c.value;
        // The spoiled entry comes first, so a single result shows that it was skipped without
        // ending the conversion of the entries after it.
        const json surfaces = json::array({surface, good});
        const auto items = panel_item_from_ui_surface(surfaces, {});
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].id, "x") << c.what;
    }
    // The table can overwrite a member but not remove one, so the entry without a role is built
    // separately.
    const json missing_role = json::array({json{{"id", "x"}, {"edge", "left"}, {"content", good["content"]}}});
    EXPECT_TRUE(panel_item_from_ui_surface(missing_role, {}).empty());
    EXPECT_TRUE(panel_item_from_ui_surface(json::array({1, "x", nullptr}), {}).empty());
    EXPECT_TRUE(panel_item_from_ui_surface(json::object(), {}).empty());
}

// Blanks around the kind, app id, path, page and label do not count; a blank
// path or page is none.
TEST(PanelItemFromUiSurface, TrimsWhatItReads) {
    const json surfaces = json::parse(R"([
        {"id": " a ", "role": "aside", "edge": " top ",
         "content": {"kind": " ovapp ", "appId": " app.a ", "path": "  ", "page": " main "}},
        {"id": "b", "role": "aside", "edge": "left", "content": {"kind": "native", "name": "terminal", "appId": "  "}}
    ])");
    // The key is already trimmed here, so the surface id " a " finds this activator only if it is
    // trimmed before the lookup.
    const ActivatorIndex activators = {{"a", json::parse(R"({"label": "  ", "icon": " i.svg "})")}};
    const auto items = panel_item_from_ui_surface(surfaces, activators);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "a");
    EXPECT_EQ(items[0].position, app_context::PanelPosition::Top);
    EXPECT_EQ(items[0].content.app_id, "app.a");
    EXPECT_EQ(items[0].label, "app.a") << "a blank label falls back to the trimmed app id";
    EXPECT_EQ(items[0].icon, " i.svg ") << "the icon is taken unchanged";
    EXPECT_FALSE(items[0].content.path.has_value());
    EXPECT_EQ(items[0].content.page, "main");
    EXPECT_EQ(items[1].content.app_id, "");
    // The app id is blank, so the label falls through to the surface id instead of ending up
    // empty.
    EXPECT_EQ(items[1].label, "b");
}

}  // namespace
}  // namespace orvane::service
