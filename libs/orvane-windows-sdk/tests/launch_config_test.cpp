// ui.json: its five readings, each with its own treatment of a missing or broken file.
#include "host/launch_config.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

using host::AppStartError;

class UiFile : public ::testing::Test {
protected:
    void write(const std::string& text) { std::ofstream(dir.path() / "ui.json") << text; }
    ostrel::testing::TempDir dir;
};

const std::optional<std::string> kHome = "app.home";

// A declaration in one line: id, the content's debug form, page and query.
std::string describe(const chrome::HostSurfaceDeclaration& d) {
    return fmt::format("{} {} page={} query={}", d.id, chrome::debug_string(d.content), d.page.value_or("-"),
                       d.query ? d.query->dump() : "-");
}
std::vector<std::string> describe(const std::vector<chrome::HostSurfaceDeclaration>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(describe(d));
    return out;
}

TEST_F(UiFile, LaunchSectionRefusals) {
    struct Case {
        const char* ui;
        const char* error;
    };
    const Case cases[] = {
        {R"({"surfaces": []})", R"(InvalidUi("launch is missing"))"},
        {R"({"launch": [], "surfaces": []})", R"(InvalidUi("launch is missing"))"},
        {R"({"launch": {}, "surfaces": []})", R"(InvalidUi("launch.initialSurface is missing"))"},
        {R"({"launch": {"openOnLaunch": "yes"}, "surfaces": []})", R"(InvalidUi("launch.initialSurface is missing"))"},
        {R"({"launch": {"initialSurface": "a"}})", R"(InvalidUi("surfaces is missing"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": {}})", R"(InvalidUi("surfaces is missing"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": [{"role": "main", "id": ""}]})",
         R"(InvalidUi("main surface has no id"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": [{"role": "main", "id": "a", "content": 1}]})",
         R"(InvalidUi("surface 'a' has no content"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": [{"role": "main", "id": "a", "content": {}}]})",
         R"(InvalidUi("surface 'a' has no content kind"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": [{"role": "main", "id": "a", "content": {"kind": "tv"}}]})",
         R"(InvalidUi("surface 'a' uses unsupported content kind 'tv'"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": [{"role": "main", "id": "a", "content": {"kind": "ovapp"}}]})",
         R"(InvalidUi("surface 'a' has no content.appId"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": [{"role": "main", "id": "a", "content": {"kind": "url"}}]})",
         R"(InvalidUi("surface 'a' has no content.url"))"},
        {R"({"launch": {"initialSurface": "a"}, "surfaces": [{"role": "main", "id": "a", "content": {"kind": "native"}}]})",
         R"(InvalidUi("surface 'a' has no content.name"))"},
        {R"({"launch": {"initialSurface": "b"}, "surfaces": [{"role": "main", "id": "a", "content": {"kind": "url", "url": "x"}}]})",
         R"(InvalidUi("launch.initialSurface references unknown main surface 'b'"))"},
    };
    for (const auto& c : cases) {
        write(c.ui);
        auto section = read_launch_section(dir.path(), kHome);
        ASSERT_FALSE(section) << c.ui;
        EXPECT_EQ(host::debug_string(section.error()), c.error) << c.ui;
    }
    write("{not json");
    auto broken = read_launch_section(dir.path(), kHome);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, AppStartError::Kind::InvalidUi);
}

// The launch reads its main surfaces with the chrome's declaration rule: ids
// and required texts are trimmed and blank counts as missing, a blank page is
// no page, an instance key stays as written.
TEST_F(UiFile, BlankTextsInMainSurfaces) {
    struct Case {
        const char* surface;   // one `surfaces` entry
        const char* expected;  // the declaration, or the refusal
    };
    const Case cases[] = {
        {R"({"role": "main", "id": "  ", "content": {"kind": "url", "url": "u"}})",
         R"(InvalidUi("main surface has no id"))"},
        {R"({"role": "main", "id": " \t", "content": "broken"})", R"(InvalidUi("main surface has no id"))"},
        {R"({"role": "main", "id": " a ", "content": {"kind": "url", "url": " https://example.org/ "}})",
         R"(a Browser { initial_url: "https://example.org/", reuse_by_url: true } page=- query=-)"},
        {R"({"role": "main", "id": " a ", "content": {"kind": "url", "url": "   "}})",
         R"(InvalidUi("surface 'a' has no content.url"))"},
        {R"({"role": "main", "id": "a", "content": {"kind": "ovapp", "appId": ""}})",
         R"(InvalidUi("surface 'a' has no content.appId"))"},
        {R"({"role": "main", "id": "a", "content": {"kind": "native", "name": "\t"}})",
         R"(InvalidUi("surface 'a' has no content.name"))"},
        {R"({"role": "main", "id": "a", "content": {"kind": " url", "url": "u"}})",
         R"(InvalidUi("surface 'a' uses unsupported content kind ' url'"))"},
        {R"({"role": "main", "id": "a", "content": {"kind": "ovapp", "appId": " app.home ", "page": "  "}})",
         R"(a Ovapp { app_id: "app.home", path: None } page=- query=-)"},
        {R"({"role": "main", "id": "a", "content": {"kind": "ovapp", "appId": "app.home", "page": " index ", "query": null}})",
         R"(a Ovapp { app_id: "app.home", path: None } page=index query=null)"},
        {R"({"role": "main", "id": "a", "content": {"kind": "native", "name": "logs", "instanceKey": ""}})",
         R"(a Native { capability: "logs", instance_key: Some("") } page=- query=-)"},
        {R"({"role": "main", "id": "a", "content": {"kind": "native", "name": "logs", "instanceKey": " k "}})",
         R"(a Native { capability: "logs", instance_key: Some(" k ") } page=- query=-)"},
        {R"({"role": " main", "id": "a", "content": {"kind": "url", "url": ""}})", "none"},
    };
    for (const auto& c : cases) {
        write(std::string(R"({"launch": {"openOnLaunch": false}, "surfaces": [)") + c.surface + "]}");
        const auto section = read_launch_section(dir.path(), kHome);
        const std::string got = !section                          ? host::debug_string(section.error())
                                : section->declarations.empty()  ? std::string("none")
                                                                 : describe(section->declarations.front());
        EXPECT_EQ(got, c.expected) << c.surface;
    }
    // The initial surface is found by the trimmed id.
    write(R"({"launch": {"initialSurface": "b"}, "surfaces": [
        {"role": "main", "id": "a", "content": {"kind": "url", "url": "u"}},
        {"role": "main", "id": " b ", "content": {"kind": "url", "url": "v"}}]})");
    const auto section = read_launch_section(dir.path(), kHome);
    ASSERT_TRUE(section) << host::debug_string(section.error());
    EXPECT_EQ(section->initial_surface, "b");
    EXPECT_EQ(section->declarations.front().id, "b");
}

TEST_F(UiFile, LaunchSectionDeclarationsAndInitialSurface) {
    write(R"({"launch": {"initialSurface": "web"}, "surfaces": [
        {"role": "aside", "id": "x", "content": {"kind": "ovapp", "appId": "app.x"}},
        {"role": "main", "id": "home", "content": {"kind": "ovapp", "appId": "app.home", "page": "index", "query": {"a": 1}}},
        {"role": "main", "id": "web", "content": {"kind": "url", "url": "https://example.org/"}},
        {"role": "main", "id": "term", "content": {"kind": "native", "name": "terminal", "instanceKey": "k"}}]})");
    auto section = read_launch_section(dir.path(), kHome);
    ASSERT_TRUE(section) << host::debug_string(section.error());
    EXPECT_EQ(section->initial_surface, "web");
    EXPECT_EQ(describe(section->declarations),
              (std::vector<std::string>{
                  R"(web Browser { initial_url: "https://example.org/", reuse_by_url: true } page=- query=-)",
                  R"(home Ovapp { app_id: "app.home", path: None } page=index query={"a":1})",
                  R"(term Native { capability: "terminal", instance_key: Some("k") } page=- query=-)",
              }));

    // Not opened at launch: an unknown initial surface is accepted, a known one still goes first.
    write(R"({"launch": {"openOnLaunch": false, "initialSurface": "nowhere"}, "surfaces": []})");
    section = read_launch_section(dir.path(), kHome);
    ASSERT_TRUE(section);
    EXPECT_FALSE(section->initial_surface);
    write(R"({"launch": {"openOnLaunch": false, "initialSurface": "b"}, "surfaces": [
        {"role": "main", "id": "a", "content": {"kind": "url", "url": "u"}},
        {"role": "main", "id": "b", "content": {"kind": "url", "url": "v"}}]})");
    section = read_launch_section(dir.path(), kHome);
    ASSERT_TRUE(section);
    EXPECT_FALSE(section->initial_surface);
    EXPECT_EQ(section->declarations.front().id, "b");
}

TEST_F(UiFile, MissingFileOpensTheHomeMiniAppOrNothing) {
    auto with_home = read_launch_section(dir.path(), kHome);
    ASSERT_TRUE(with_home);
    EXPECT_EQ(with_home->initial_surface, "app.home");
    ASSERT_EQ(with_home->declarations.size(), 1u);
    EXPECT_EQ(describe(with_home->declarations[0]), R"(app.home Ovapp { app_id: "app.home", path: None } page=- query=-)");
    auto without = read_launch_section(dir.path(), std::nullopt);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->declarations.empty());
    EXPECT_FALSE(without->initial_surface);
    // The other readings treat a missing file as "nothing declared".
    EXPECT_FALSE(read_hide_dock_icon(dir.path()));
    EXPECT_TRUE(read_native_asides(dir.path()).value().empty());
    EXPECT_FALSE(read_tray_float(dir.path(), kHome).value());
    auto tray = read_tray_activator(dir.path(), "Product");
    ASSERT_FALSE(tray);
    EXPECT_TRUE(tray.error().starts_with("failed to read " + (dir.path() / "ui.json").string() + ": ")) << tray.error();
}

TEST_F(UiFile, TrayActivator) {
    write(R"({"surfaces": [{"id": "files", "role": "float", "content": {"kind": "ovapp", "appId": "app.f", "page": "p"}}],
        "activators": [
          {"label": "Not a tray item", "action": {"surface": "files"}},
          {"kind": "menuBarItem", "action": {"surface": ""}},
          {"kind": "menuBarItem", "label": "", "icon": "icons/tray.svg", "action": {"surface": "files"}}]})");
    auto tray = read_tray_activator(dir.path(), "Ostrel");
    ASSERT_TRUE(tray && *tray);
    EXPECT_EQ(**tray, (TrayActivator{"toggleSurface", "files", "Ostrel", dir.path() / "icons/tray.svg",
                                     OvAppSurfaceContent{"app.f", "p", std::nullopt}}));
    // Without a display name the surface id is the tooltip.
    EXPECT_EQ((*read_tray_activator(dir.path(), ""))->label, "files");

    write(R"({"activators": [{"kind": "menuBarItem", "label": "Files", "icon": "/abs.png",
                              "action": {"kind": "openSurface", "surface": "nowhere"}}]})");
    tray = read_tray_activator(dir.path(), "Ostrel");
    EXPECT_EQ(**tray, (TrayActivator{"openSurface", "nowhere", "Files", std::filesystem::path("/abs.png"), std::nullopt}));

    write(R"({"activators": []})");
    EXPECT_FALSE(read_tray_activator(dir.path(), "Ostrel").value());
    write("[");
    tray = read_tray_activator(dir.path(), "Ostrel");
    ASSERT_FALSE(tray);
    EXPECT_TRUE(tray.error().starts_with("failed to parse ")) << tray.error();
    EXPECT_FALSE(read_hide_dock_icon(dir.path()));
}

TEST_F(UiFile, AsidesFloatsAndDockIcon) {
    write(R"({"launch": {"hideDockIcon": true}, "surfaces": [
        {"id": "t", "role": "aside", "edge": "left", "content": {"kind": "native", "name": "terminal"}},
        {"id": "o", "role": "aside", "content": {"kind": "ovapp", "appId": "app.o"}},
        {"id": "u", "role": "aside", "edge": "right", "content": {"kind": "native", "name": "logs"}},
        {"id": "f", "role": "float", "anchor": "activator", "size": {"width": 420, "height": 600}, "content": {"page": "p"}}]})");
    EXPECT_TRUE(read_hide_dock_icon(dir.path()));
    EXPECT_EQ(read_native_asides(dir.path()).value(),
              (std::vector<NativeAside>{{"t", "terminal", 0}, {"u", "logs", 2}}));
    auto tray = read_tray_float(dir.path(), kHome).value();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->content, (OvAppSurfaceContent{"app.home", "p", std::nullopt}));
    EXPECT_EQ(tray->size, (std::pair<std::int32_t, std::int32_t>{420, 600}));

    struct FloatCase {
        const char* surface;
        std::optional<std::string> home;
        const char* error;  // null: a float without a recorded size
    };
    const FloatCase floats[] = {
        {R"({"role": "float", "anchor": "activator"})", kHome, R"(OpenOvApp("tray float has no content"))"},
        {R"({"role": "float", "anchor": "activator", "content": {}})", std::nullopt, R"(OpenOvApp("tray float has no ovapp"))"},
        {R"({"role": "float", "anchor": "activator", "size": {"width": 0, "height": 600}, "content": {"appId": "a"}})", kHome, nullptr},
    };
    for (const auto& f : floats) {
        write(std::string(R"({"surfaces": [)") + f.surface + "]}");
        auto r = read_tray_float(dir.path(), f.home);
        if (f.error) {
            ASSERT_FALSE(r) << f.surface;
            EXPECT_EQ(host::debug_string(r.error()), f.error);
        } else {
            ASSERT_TRUE(r && *r) << f.surface;
            EXPECT_FALSE((*r)->size);
        }
    }

    write(R"({"surfaces": [{"id": "", "role": "aside", "content": {"kind": "native", "name": "x"}}]})");
    EXPECT_EQ(host::debug_string(read_native_asides(dir.path()).error()),
              R"(InvalidUi("native aside is missing id or content.name"))");
    write("{");
    EXPECT_EQ(read_native_asides(dir.path()).error().kind, AppStartError::Kind::InvalidUi);
    EXPECT_EQ(read_tray_float(dir.path(), kHome).error().kind, AppStartError::Kind::OpenOvApp);
}

TEST(MainDeclarations, EmptyAndRepeatedIdsAreRefused) {
    const auto url = [](std::string id) {
        return chrome::HostSurfaceDeclaration{std::move(id), chrome::BrowserContent{"u", true}, std::nullopt, nullptr};
    };
    EXPECT_EQ(host::debug_string(check_main_declarations({url("a"), url("a")}).error()),
              R"(InvalidUi("duplicate main surface id 'a'"))");
    EXPECT_EQ(host::debug_string(check_main_declarations({url("")}).error()),
              R"(InvalidUi("host main surface id must not be empty"))");
    EXPECT_EQ(host::debug_string(check_main_declarations({url("a"), url(" \t")}).error()),
              R"(InvalidUi("host main surface id must not be empty"))");
    EXPECT_TRUE(check_main_declarations({url("a"), url("b")}));
}

TEST(AsideEdge, TextsToEdges) {
    EXPECT_EQ(aside_edge(std::nullopt), 3);
    EXPECT_EQ(aside_edge("bottom"), 3);
    EXPECT_EQ(aside_edge("left"), 0);
    EXPECT_EQ(aside_edge("leading"), 0);
    EXPECT_EQ(aside_edge("top"), 1);
    EXPECT_EQ(aside_edge("right"), 2);
    EXPECT_EQ(aside_edge("anything"), 2);
}

}  // namespace
}  // namespace orvane::windows
