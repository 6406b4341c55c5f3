// The sidebar's surface menu over the window host's services: its entries
// act on the real primary surface graph of a running home mini-app, and the
// rename editor opens over the row the chrome last painted.
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "host_shell_services.h"
#include <gtest/gtest.h>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/testing/reset.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "own_window_host.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/shell/runtime/inline_editor.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/surface_menu.h"
#include "orvane/windows/chrome/sidebar_rows.h"
#include "orvane/windows/chrome/support.h"
#include "shell/shell_services_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using shell::runtime::PopupMenuRequest;

// Keeps the last menu and picks an entry by its label.
class SurfaceMenuPick : public shell::runtime::PopupMenuPresenter {
public:
    // The request is kept whole and nothing is chosen here, so its callback outlives the call and
    // a test can change the graph between opening a menu and picking from it.
    void show(PopupMenuRequest request) override { last = std::move(request); }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& item : last.items)
            if (!item.separator) out.push_back(item.label);
        return out;
    }
    bool pick(std::string_view label) {
        // The loop walks the full item list because the callback takes a position in that list,
        // separators included. With items Rename, separator, Close, picking Close passes 2,
        // although it is entry 1 of labels(). The return value only says that the label was found,
        // not that the action had an effect.
        for (std::size_t i = 0; i < last.items.size(); ++i) {
            if (last.items[i].separator || last.items[i].label != label) continue;
            last.chosen(i);
            return true;
        }
        return false;
    }
    PopupMenuRequest last;
};

ovapp::SurfaceNode main_node(std::string id, ovapp::SurfaceContent content) {
    ovapp::SurfaceNode node;
    node.id = std::move(id);
    node.content = std::move(content);
    return node;
}
// A main's record as the graph keeps it: its title, renamable.
ovapp::SurfaceRecord main_record(std::string title) {
    // With no custom title the surface counts as unnamed and is listed under its own title, which
    // the rename test relies on as its starting point.
    return {.title = std::move(title), .custom_title = std::nullopt, .icon = {}, .closable = true, .renamable = true};
}
const auto kNotesContent = ovapp::SurfaceContent::declared("notes");

class SurfaceMenuHost : public ovapp::test::RunningAppFixture {
protected:
    void SetUp() override {
        RunningAppFixture::SetUp();
        // The reset has to come before the class and the window are set up, since it would
        // otherwise wipe them.
        ws::reset_for_tests();
        ASSERT_TRUE(ws::register_class({"SurfaceMenuHost", 0, &ws::def_window_proc}));
        ws::CreateParams params;
        params.class_name = "SurfaceMenuHost";
        params.style = ws::WS_POPUP | ws::WS_VISIBLE;
        params.width = 800;
        params.height = 600;
        // A failed creation turns into Null, so the assertion below ends the setup instead of the
        // tests running without a window.
        host = ws::create_window(params).value_or(ws::Hwnd::Null);
        ASSERT_NE(host, ws::Hwnd::Null);
        ws::set_focus(host);

        home = start_app("app.home");
        ASSERT_TRUE(home);
        // This id, the installed services and the menu presenter are all held outside the fixture,
        // so TearDown has to undo each of them or they would reach the next test.
        chrome::set_home_control_app_id("app.home");
        services = std::make_shared<HostShellServices>();
        ASSERT_TRUE(install_as_shell_services(services));
        picker = std::make_shared<SurfaceMenuPick>();
        shell::runtime::install_popup_menu_presenter(picker);

        // The home app's root, a native panel and a web page, the page shown.
        state = ovapp::primary_surface_state(*home);
        std::lock_guard lock(state->graph_mutex);
        auto& graph = state->graph;
        // The order matters: tests address root, notes and docs as entries 0, 1 and 2, and closing
        // the current main picks its successor by position. Each node id needs a record under the
        // same key.
        graph.nodes = {main_node("app.home", ovapp::SurfaceContent::ovapp("app.home")), main_node("s.notes", kNotesContent),
                       main_node("s.docs", ovapp::SurfaceContent::url("https://docs.example/", "Docs"))};
        graph.records = {{"app.home", main_record("Home")}, {"s.notes", main_record("Notes")},
                         {"s.docs", main_record("Docs")}};
        graph.root_main = "app.home";
        // With the last main current, closing notes leaves the current one alone, while closing
        // docs forces a new choice.
        graph.current_main = "s.docs";
        // A known starting generation lets tests check the snapshot for exactly 10 and any later
        // edit for a greater value.
        graph.generation = 10;
    }
    void TearDown() override {
        // The presenter and the services go first, while the window and the running app they work
        // with still exist. The window system and the app follow.
        shell::runtime::install_popup_menu_presenter(nullptr);
        shell::runtime::testing::install_not_there_shell_services();
        chrome::set_home_control_app_id(std::nullopt);
        ws::reset_for_tests();
        RunningAppFixture::TearDown();
    }

    WindowHandle window() const { return static_cast<WindowHandle>(static_cast<std::uintptr_t>(host)); }
    std::vector<std::string> open_menu(std::string_view surface) {
        // Clearing the last request first means a menu that does not open yields an empty list
        // rather than the labels of an earlier menu.
        picker->last = {};
        shell::runtime::show_surface_context_menu("app.home", surface, window(), 0, 0);
        return picker->labels();
    }
    // Returns a copy taken under the lock, so a test can hold the state from before an action and
    // compare it with a later one.
    ovapp::SurfaceGraph graph() {
        std::lock_guard lock(state->graph_mutex);
        return state->graph;
    }
    // Repeats until a pass handles nothing, so messages posted by the handlers themselves are also
    // processed.
    void pump() {
        while (ws::pump_pending() > 0) {
        }
    }

    ws::Hwnd host = ws::Hwnd::Null;
    std::shared_ptr<ovapp::OvApp> home;
    std::shared_ptr<ovapp::SurfaceState> state;
    std::shared_ptr<HostShellServices> services;
    std::shared_ptr<SurfaceMenuPick> picker;
    log::testing::LogCapture logs;
    OwnWindowHost own_windows_;
};

TEST_F(SurfaceMenuHost, TheServicesReadTheGraphAsTheSidebarListsIt) {
    const auto entries = services->app_surface_entries("app.home");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].kind, 3) << "native content";
    EXPECT_EQ(entries[1].capability, "notes");
    EXPECT_EQ(entries[2].name, "Docs");
    EXPECT_FALSE(entries[2].named);
    EXPECT_TRUE(entries[2].current);
    EXPECT_FALSE(entries[0].current);

    const auto snapshot = services->surface_graph_snapshot("app.home");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->generation, 10u);
    // The root's record was built with closable set to true, so the false here shows that the
    // snapshot does not simply copy the record's flag.
    EXPECT_FALSE(snapshot->nodes[0].closable) << "the stable root stays";
    EXPECT_TRUE(snapshot->nodes[2].closable);

    // The spaces around the id are deliberate: the lookup has to ignore them and still find the
    // web page.
    EXPECT_EQ(services->find_app_surface("app.home", " s.docs "),
              std::optional<chrome::HostSurfaceContent>(chrome::BrowserContent{"https://docs.example/", false}));
    EXPECT_FALSE(services->find_app_surface("app.home", "s.gone"));
    EXPECT_FALSE(services->find_app_surface("app.none", "s.docs")) << "no running owner";
    const auto presentation = services->app_surface_presentation("app.home");
    ASSERT_TRUE(presentation);
    // Of the three mains only the current one is listed as visible.
    EXPECT_EQ(presentation->visible_slots, std::vector<std::string>{"s.docs"});
}

TEST_F(SurfaceMenuHost, RenameOpensOverThePaintedRowAndTheCommitNamesTheSurface) {
    EXPECT_EQ(open_menu("s.docs"), (std::vector<std::string>{"Rename Tab", "Close Tab", "Close Others"}));
    // No painted row yet, no peek to end: nothing opens.
    ASSERT_TRUE(picker->pick("Rename Tab"));
    pump();
    EXPECT_FALSE(shell::runtime::inline_editor_for(host));
    EXPECT_EQ(logs.count_containing("sidebar row is unavailable for inline surface rename"), 1u);

    // The editor is placed by the row recorded for this window under the key "surface:" plus the
    // surface id. Without such a record the same pick opened nothing above.
    chrome::record_sidebar_rows(host, {{"surface:s.docs", ws::Rect{8, 100, 200, 136}}});
    open_menu("s.docs");
    ASSERT_TRUE(picker->pick("Rename Tab"));
    pump();
    const auto editor = shell::runtime::inline_editor_for(host);
    ASSERT_TRUE(editor);
    // The editor keeps the row's left and right edges and is centred vertically at a height of 22:
    // the row spans 100 to 136, its middle is 118, and 11 either way gives 107 to 129.
    EXPECT_EQ(editor->rect, (ws::Rect{8, 107, 200, 129}));
    EXPECT_EQ(ws::window_text(editor->control), "Docs") << "the row's title";
    // The surrounding spaces check that the commit trims the text: the stored title below is
    // "Reading list".
    ASSERT_TRUE(ws::set_window_text(editor->control, "  Reading list "));
    ws::inject_key({ws::VK_RETURN, true, 0});
    pump();

    const auto renamed = graph();
    EXPECT_EQ(renamed.records.at("s.docs").custom_title, std::optional<std::string>("Reading list"));
    EXPECT_EQ(renamed.records.at("s.docs").title, "Docs") << "the content keeps its own title";
    EXPECT_GT(renamed.generation, 10u);
    const auto entries = services->app_surface_entries("app.home");
    EXPECT_TRUE(entries[2].named);
    EXPECT_EQ(entries[2].name, "Reading list");

    // Reset the name; the root can be renamed but never closed.
    EXPECT_EQ(open_menu("s.docs"), (std::vector<std::string>{"Rename Tab", "Reset Tab Name", "Close Tab", "Close Others"}));
    // This entry was absent from the first menu, when there was no custom title to drop. No pump
    // follows, so the reset must have happened by the time pick returns.
    ASSERT_TRUE(picker->pick("Reset Tab Name"));
    EXPECT_FALSE(graph().records.at("s.docs").custom_title);
    const auto root_menu = open_menu("app.home");
    // Both wordings of the close entry are counted, so neither may appear. The comparison is on
    // whole labels, so "Close Others" would not be counted.
    EXPECT_EQ(std::ranges::count(root_menu, "Close Tab") + std::ranges::count(root_menu, "Close"), 0)
        << "the stable root is not closable";
}

TEST_F(SurfaceMenuHost, CloseRemovesTheSurfaceAndTheNextMainBecomesCurrent) {
    // Another tab than the current one: the current main stays and is presented again.
    open_menu("s.notes");
    ASSERT_TRUE(picker->pick("Close Tab"));
    EXPECT_EQ(graph().nodes.size(), 2u);
    EXPECT_EQ(graph().current_main, std::optional<std::string>("s.docs"));
    EXPECT_EQ(logs.count_containing("failed to activate main surface"), 0u);
    {
        std::lock_guard lock(state->graph_mutex);
        // Puts notes back between root and docs. Appended at the end, it would leave the root as
        // the nearest main before docs, and the check on the new current main would fail.
        state->graph.nodes.insert(state->graph.nodes.begin() + 1,
                                  main_node("s.notes", kNotesContent));
        state->graph.records["s.notes"] = main_record("Notes");
    }

    open_menu("s.docs");
    // Read after the menu is open and before the pick, so the increase checked below comes from
    // the close alone.
    const auto before = graph().generation;
    ASSERT_TRUE(picker->pick("Close Tab"));
    const auto closed = graph();
    ASSERT_EQ(closed.nodes.size(), 2u);
    EXPECT_EQ(closed.nodes[1].id, "s.notes");
    EXPECT_EQ(closed.current_main, std::optional<std::string>("s.notes")) << "the nearest main before it";
    EXPECT_GT(closed.generation, before);

    // A menu opened before the graph moved acts on nothing.
    open_menu("s.notes");
    {
        std::lock_guard lock(state->graph_mutex);
        // Stands in for any edit made while the menu is open. The pick still returns true, because
        // the label exists; the unchanged node count is what shows that the stale action was
        // dropped.
        ++state->graph.generation;
    }
    ASSERT_TRUE(picker->pick("Close Tab"));
    EXPECT_EQ(graph().nodes.size(), 2u);
    // The graph refuses to close an aside or the stable root as a main surface.
    EXPECT_FALSE(services->close_main_surface("app.home", "app.home"));
    // Calling the service directly bypasses the menu, so the refusal comes from the close
    // operation itself. An unknown id is reported with that id in the message.
    EXPECT_EQ(services->close_main_surface("app.home", "s.gone"),
              std::unexpected(shell::ShellError::refused("surface 's.gone' is not a main surface")));
}

}  // namespace
}  // namespace orvane::windows
