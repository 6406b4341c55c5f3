/*
 * Checks the commands of a surface's context menu, from the shown entries to the service calls
 * they cause. A fake graph with a generation number stands behind the tests: a command carries the
 * generation it was made for and is ignored once the graph has moved on. The first group applies
 * commands directly, the second opens the menu through a chrome event and picks entries by label,
 * and the last runs the inline rename with a real window and posted messages. All compare the
 * ordered call strings recorded by the fake.
 */
#include "orvane/shell/runtime/surface_commands.h"
#include "orvane/shell/runtime/surface_menu.h"

#include <gtest/gtest.h>

#include <ostrel/winsys/testing/reset.h>
#include <ostrel/winsys/window_system.h>

#include "menu_handler_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using Kind = SurfaceMenuAction::Kind;

// A primary surface graph the commands change: titles, closes and its generation.
class GraphServices : public FakeServices {
public:
    SurfaceGraphInfo graph;
    // Entries 0 and 1 count as published and higher indexes are refused, which lets a test ask for
    // an entry past the list.
    std::size_t published_index_limit = 2;
    std::uint64_t list_revision = 7;

    std::optional<SurfaceGraphInfo> surface_graph_snapshot(std::string_view) override { return graph; }
    bool set_surface_title(std::string_view, std::string_view id, std::optional<std::string> title) override {
        record(fmt::format("set_title {} '{}'", id, title.value_or("<none>")));
        ++graph.generation;
        return true;
    }
    // Removes the surface from both the graph and the owner's entry list and returns the closed
    // ids. The two must stay in step, since the code under test reads the new main back to decide
    // what to present.
    std::expected<std::vector<std::string>, ShellError> close_main_surface(std::string_view owner,
                                                                            std::string_view id) override {
        record(fmt::format("close_main {}", id));
        std::erase_if(graph.nodes, [&](const auto& n) { return n.surface_id == id; });
        ++graph.generation;
        // When the main itself was closed, the first remaining node takes over: closing s.home
        // makes s.mail the main. An empty graph is left with no main.
        if (graph.current_main == id) {
            graph.current_main = graph.nodes.empty() ? std::nullopt : std::optional(graph.nodes.front().surface_id);
        }
        auto& entries = surface_entries[std::string(owner)];
        std::erase_if(entries, [&](const auto& e) { return e.surface_id == id; });
        // Recomputes the flag on every entry, so at most the entry of the new main is current and
        // the old one does not linger.
        for (auto& e : entries) e.current = graph.current_main == e.surface_id;
        return std::vector<std::string>{std::string(id)};
    }
    void mark_surface_main_changed(std::string_view owner) override { record(fmt::format("main_changed {}", owner)); }
    // Records a call only when both the revision and the index match. A refused action therefore
    // leaves no trace, and the false result keeps the caller from publishing.
    bool dispatch_more_action(std::string_view app, std::uint64_t revision, std::size_t index) override {
        const bool published = revision == list_revision && index < published_index_limit;
        if (published) record(fmt::format("more_action {} {}:{}", app, revision, index));
        return published;
    }
    bool start_inline_surface_rename(windows::WindowHandle window, std::string_view key, std::string_view initial,
                                     AddressCommitHandler commit) override {
        record(fmt::format("rename_editor {} {} '{}'", static_cast<std::uint64_t>(window), key, initial));
        // The handler is kept even when the row is reported missing, so after several tries the
        // tests hold the one from the latest try.
        rename_commit = std::move(commit);
        // Tries are counted only while the row is hidden, because the left side short-circuits.
        // With row_painted_on_try at 3, the first two calls return false and the third true; at 0
        // no call matches, since the count is already 1 when first compared.
        return rename_row_shown || ++rename_tries == row_painted_on_try;
    }
    bool end_sidebar_peek(windows::WindowHandle) override {
        record("end_peek");
        // Reports an open peek once and closes it in the same step, so a test that wants a second
        // peek has to set the flag again.
        return std::exchange(peek_open, false);
    }
    AddressCommitHandler rename_commit;
    bool rename_row_shown = true;
    bool peek_open = false;
    std::size_t rename_tries = 0;
    std::size_t row_painted_on_try = 0;  // 0: never
    void surface_closed(std::string_view id, std::string_view reason) override {
        record(fmt::format("surface_closed {} {}", id, reason));
    }
};

// Swaps the base fixture's services for the graph-backed fake, so the inherited helpers and the
// code under test see the same object.
class SurfaceCommands : public MenuHandlerTest {
protected:
    void SetUp() override {
        MenuHandlerTest::SetUp();
        auto fake = std::make_shared<GraphServices>();
        // Carries over what the base fixture already set up, since the object holding it is about
        // to be replaced.
        fake->apps = services->apps;
        fake->main_window = services->main_window;
        fake->apps.emplace("app.mail", running("app.mail"));
        // Generation 5 with s.home as main. s.home cannot be closed, the other two can, and only
        // s.mail has a custom title, which is what makes resetting its name possible.
        fake->graph = {5, "s.home", {{"s.home", false, true, false}, {"s.mail", true, true, true}, {"s.notes", true, true, false}}};
        fake->surface_entries["app.home"] = {
            {"s.home", 0, "app.home", false, {}, {}, std::nullopt, true, true},
            {"s.mail", 0, "app.mail", false, {}, {}, std::nullopt, false, true},
            {"s.notes", 0, "app.notes", false, {}, {}, std::nullopt, false, true},
        };
        fake->main_surfaces["s.home"] = windows::chrome::OvappContent{"app.home"};
        fake->main_surfaces["s.mail"] = windows::chrome::OvappContent{"app.mail"};
        fake->main_surfaces["s.notes"] = windows::chrome::OvappContent{"app.notes"};
        // Both pointers refer to one object: services gives the common interface, graph the
        // members added here.
        graph = fake;
        services = fake;
        // Has to come after services is reassigned, because the installed callbacks are built from
        // that pointer.
        ASSERT_TRUE(install_shell_services(shell_services_of(services)));
        // Runs maintenance work inline instead of on its own thread, so its calls are already
        // recorded when the command returns.
        install_maintenance_spawner([](std::function<void()> task) { task(); });
    }
    void TearDown() override {
        // Removes the inline spawner before the base fixture is torn down, so it does not carry
        // over to other tests.
        install_maintenance_spawner(nullptr);
        MenuHandlerTest::TearDown();
    }
    // Applies one command as app.home and returns just the calls it caused; older ones are dropped
    // first. Without an explicit generation it uses the graph's present one, so the command counts
    // as fresh even after earlier commands raised it.
    std::vector<std::string> run(std::string surface, SurfaceMenuAction action, std::optional<std::string> title = {},
                                 std::optional<std::uint64_t> generation = {}) {
        (void)services->take();
        apply_surface_command("app.home", {std::move(surface), std::move(title), std::move(action),
                                           generation.value_or(graph->graph.generation)});
        return services->take();
    }
    std::shared_ptr<GraphServices> graph;
};

using Calls = std::vector<std::string>;

TEST_F(SurfaceCommands, TitleCommandsChangeTheGraphAndPublish) {
    EXPECT_EQ(run("s.mail", {Kind::Tab, 0}, "Inbox"),
              (Calls{"set_title s.mail 'Inbox'", "publish_surfaces app.home", "relayout app.home"}));
    // Works because the fake keeps s.mail marked as having a custom title; s.notes has no such
    // mark and is refused below.
    EXPECT_EQ(run("s.mail", {Kind::Tab, 1}),
              (Calls{"set_title s.mail '<none>'", "publish_surfaces app.home", "relayout app.home"}));
    // Nothing to change: an empty title, no custom title to reset, an unknown surface.
    EXPECT_EQ(run("s.mail", {Kind::Tab, 0}, ""), Calls{});
    EXPECT_EQ(run("s.notes", {Kind::Tab, 1}), Calls{});
    EXPECT_EQ(run("s.gone", {Kind::Tab, 0}, "x"), Calls{});
    // Commands with nothing to do are dropped silently; a warning here would be a change in
    // behaviour.
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SurfaceCommands, AStaleGenerationIsIgnored) {
    // One behind the graph, 4 against 5. Every command in the loop would otherwise be valid for
    // s.mail, including the custom entry with the right app and list revision, so the generation
    // alone stops them.
    const auto stale = graph->graph.generation - 1;
    for (const auto& action : {SurfaceMenuAction{Kind::Tab, 0}, SurfaceMenuAction{Kind::Tab, 2},
                               SurfaceMenuAction{Kind::App, 3}, SurfaceMenuAction{Kind::App, 5},
                               SurfaceMenuAction{Kind::Custom, 0, "0", "app.mail", 7}})
        EXPECT_EQ(run("s.mail", action, "New", stale), Calls{}) << static_cast<int>(action.kind);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SurfaceCommands, ClosingTheCurrentMainPresentsTheNewMain) {
    EXPECT_EQ(run("s.home", {Kind::Tab, 3}), Calls{});  // not closable
    // The same command that was just refused now goes through, which shows that this flag was the
    // reason.
    graph->graph.nodes[0].closable = true;
    // s.mail is next in the graph and becomes the main, so its app is presented. app.home is not
    // closed along with its surface, because it owns the window.
    EXPECT_EQ(run("s.home", {Kind::Tab, 3}),
              (Calls{"close_main s.home", "main_changed app.home", "surface_closed s.home user",
                     "activate_surface app.home s.mail", "present_main app.mail", "relayout app.home"}));
}

TEST_F(SurfaceCommands, ClosingAnotherTabClosesItsAppAndKeepsTheMain) {
    // The main did not change, so main_changed is absent, yet s.home is activated and presented
    // again. app.notes gets a close call although it is not among the running apps.
    EXPECT_EQ(run("s.notes", {Kind::Tab, 2}),
              (Calls{"close_main s.notes", "surface_closed s.notes user", "close_ovapp app.notes",
                     "activate_surface app.home s.home", "present_main app.home", "relayout app.home"}));
}

TEST_F(SurfaceCommands, MaintenanceRunsOnItsThreadForTheShownApp) {
    EXPECT_EQ(run("s.mail", {Kind::App, 3}), (Calls{"restart app.mail", "publish_surfaces app.home", "relayout app.home"}));
    // The cache is cleared before the restart, so the app comes back up without it.
    EXPECT_EQ(run("s.mail", {Kind::App, 4}),
              (Calls{"clear_cache app.mail", "restart app.mail", "publish_surfaces app.home", "relayout app.home"}));
    // A failed clearing skips the restart, but the surfaces are still published and laid out
    // again, and the error goes to the log with the app's id.
    services->cache_errors["app.mail"] = ShellError::failed("disk full");
    EXPECT_EQ(run("s.mail", {Kind::App, 4}), (Calls{"clear_cache app.mail", "publish_surfaces app.home", "relayout app.home"}));
    EXPECT_EQ(log_lines(), Calls{"WARN Failed to run ovapp surface maintenance: disk full (ovapp app.mail)"});
    // app.notes is not running.
    EXPECT_EQ(run("s.notes", {Kind::App, 3}), Calls{});
}

TEST_F(SurfaceCommands, UninstallClosesTheSurfaceButNeverForTheHomeApp) {
    // Uninstalling the app that owns the window is refused outright, without a call or a change to
    // the graph.
    EXPECT_EQ(run("s.home", {Kind::App, 5}), Calls{});
    // Makes the uninstall request itself fail. The surface and the app are closed all the same,
    // and the failure shows up only as a warning.
    services->capsule_handled = false;
    EXPECT_EQ(run("s.mail", {Kind::App, 5}),
              (Calls{"close_surface app.home s.mail uninstall", "capsule app.mail 1 uninstall", "close_ovapp app.mail",
                     "activate_surface app.home s.home", "present_main app.home", "relayout app.home"}));
    EXPECT_EQ(log_lines(), Calls{"WARN Failed to uninstall ovapp from the sidebar. (ovapp app.mail)"});
}

TEST_F(SurfaceCommands, CustomEntriesPublishOnlyForTheirAppAndCurrentList) {
    // The entry's index travels as text and has to parse as a number; then the app must be the one
    // shown in s.mail, and revision and index must match the fake's list. "5" parses but is not
    // below the limit of 2, so nothing is published for it.
    const std::vector<std::pair<SurfaceMenuAction, Calls>> cases = {
        {{Kind::Custom, 0, "1", "app.mail", 7},
         {"more_action app.mail 7:1", "publish_surfaces app.home", "relayout app.home"}},
        {{Kind::Custom, 0, "x1", "app.mail", 7}, {}},    // not a number
        {{Kind::Custom, 0, "5", "app.mail", 7}, {}},     // past the list
        {{Kind::Custom, 0, "1", "app.mail", 6}, {}},     // old revision
        {{Kind::Custom, 0, "1", "app.other", 7}, {}},    // another app's entry
        {{Kind::Link, 2}, {}},
        {{Kind::None, 0}, {}},
    };
    for (const auto& [action, calls] : cases) EXPECT_EQ(run("s.mail", action), calls) << action.data;
}

// Goes through the menu itself, so the checks also cover which entries are offered and which
// command each label stands for.
class SurfaceMenu : public SurfaceCommands {
protected:
    std::vector<std::string> open(std::string_view surface) {
        (void)picker;
        // The picker keeps the lines of the last menu, so an unchanged count is what tells "no
        // menu was shown" from an older menu's content.
        const auto before = picker->count();
        dispatch_chrome_event("app.home", event("sidebar.auxiliary.context-menu",
                                                {{"tab_id", fmt::format("surface:{}", surface)}, {"screen_x", 1}, {"screen_y", 2}}));
        return picker->count() == before ? std::vector<std::string>{} : picker->lines();
    }
    // Drops the calls recorded while opening the menu, so the result holds only what the chosen
    // entry did. It can be used more than once on the same open menu.
    std::vector<std::string> pick(std::string_view label) {
        (void)services->take();
        EXPECT_TRUE(picker->pick(label)) << label;
        return services->take();
    }
};

TEST_F(SurfaceMenu, AnAppSurfaceShowsItsSectionsInOrder) {
    // The version and the upper-cased channel in the header come from here, while the name shown
    // is the running app's own, "app.mail name", not "Mail".
    services->infos["app.mail"] = {"Mail", "1.2.0", "draft"};
    services->menu_entries["app.mail"] = {7, {"Compose"}};
    EXPECT_EQ(open("s.mail"), (Calls{"app.mail name · 1.2.0 [DRAFT]|off|-|44", "---", "Pin to Sidebar|on|-|8", "---",
                                     "Compose|on|-|44", "---", "Restart|on|-|42", "Clear cache|on|-|41", "---",
                                     "Rename Tab|on|-|44", "Reset Tab Name|on|-|44", "---",
                                     "Open in Side Panel|on|-|34", "---", "Close|on|-|22", "Close Others|on|-|14",
                                     "Close Below|on|-|15", "---", "Uninstall|on|-|43"}));
    // The home app's surface: no Pin, side panel or Uninstall; the only other closable row is below it.
    EXPECT_EQ(open("s.home"), (Calls{"app.home name|off|-|44", "---", "Restart|on|-|42", "Clear cache|on|-|41", "---",
                                     "Rename Tab|on|-|44", "---", "Close Others|on|-|14", "Close Below|on|-|15"}));
    // The last closable row gets no "Close Below"; an unknown surface shows nothing.
    EXPECT_EQ(open("s.notes").back(), "Close Others|on|-|14");
    EXPECT_EQ(open("s.gone"), Calls{});
}

TEST_F(SurfaceMenu, EntriesAreRoutedToTheirHandlers) {
    services->menu_entries["app.mail"] = {7, {"Compose"}};
    open("s.mail");
    // "Compose" is entry 0 of list revision 7; both numbers were fixed when the menu was opened
    // and are passed back on the pick.
    EXPECT_EQ(pick("Compose"), (Calls{"more_action app.mail 7:0", "publish_surfaces app.home", "relayout app.home"}));
    open("s.mail");
    EXPECT_EQ(pick("Reset Tab Name"), (Calls{"set_title s.mail '<none>'", "publish_surfaces app.home", "relayout app.home"}));
    // The reset just before raised the generation, so the menu is opened again to carry the new
    // one.
    open("s.mail");
    EXPECT_EQ(pick("Pin to Sidebar"), (Calls{"mutate_pins ovapp app.mail true", "relayout app.home"}));
}

TEST_F(SurfaceMenu, AMenuOpenedBeforeAGraphChangeDoesNothing) {
    open("s.mail");
    // The open menu still holds the old generation, so both picks below are refused although
    // s.mail itself is unchanged.
    ++graph->graph.generation;
    EXPECT_EQ(pick("Close"), Calls{});
    EXPECT_EQ(pick("Restart"), Calls{});
}

TEST_F(SurfaceMenu, RenameCommitsTheTrimmedTextOnce) {
    open("s.mail");
    // The editor starts with the name currently shown. Blank text committed next is trimmed to
    // nothing and leaves the generation alone, so the same editor can still commit "Inbox"
    // afterwards.
    EXPECT_EQ(pick("Rename Tab"), (Calls{"rename_editor 7 surface:s.mail 'app.mail name'"}));
    (*graph->rename_commit)("   ");
    EXPECT_EQ(services->take(), Calls{});
    (*graph->rename_commit)("  Inbox \n");
    EXPECT_EQ(services->take(), (Calls{"set_title s.mail 'Inbox'", "publish_surfaces app.home", "relayout app.home"}));
    // The graph moved with that rename: a second commit of the same editor is stale.
    (*graph->rename_commit)("Again");
    EXPECT_EQ(services->take(), Calls{});
    // With the row hidden and no peek open, end_peek returns false, so the sidebar is not opened
    // and the warning comes after a single try.
    graph->rename_row_shown = false;
    open("s.mail");
    EXPECT_EQ(pick("Rename Tab"), (Calls{"rename_editor 7 surface:s.mail 'app.mail name'", "end_peek"}))
        << "no peek to end: no retries";
    EXPECT_EQ(log_lines(), Calls{"WARN sidebar row is unavailable for inline surface rename"});
}

// A rename over a collapsed sidebar shown as a peek: the peek ends, the
// sidebar opens and the editor waits for the row on the window's thread.
class SurfaceRenameRetries : public SurfaceMenu {
protected:
    void SetUp() override {
        SurfaceMenu::SetUp();
        ostrel::winsys::reset_for_tests();
        // The class has to be registered before create_window can use its name.
        ASSERT_TRUE(ostrel::winsys::register_class({"RenameHost", 0, &ostrel::winsys::def_window_proc}));
        ostrel::winsys::CreateParams params;
        params.class_name = "RenameHost";
        params.style = ostrel::winsys::WS_POPUP | ostrel::winsys::WS_VISIBLE;
        params.width = 400;
        params.height = 300;
        host = ostrel::winsys::create_window(params).value_or(ostrel::winsys::Hwnd::Null);
        init_shell_state();
        // These two flags together lead into the retry path: the first try finds no row, and
        // ending the peek reports that one was open.
        graph->rename_row_shown = false;
        graph->peek_open = true;
    }
    void TearDown() override {
        ostrel::winsys::reset_for_tests();
        SurfaceMenu::TearDown();
    }
    // Chooses "Rename Tab" (its index in the selection) and runs what was posted.
    std::vector<std::string> rename() {
        // Built by hand rather than through the picker, because the selection must carry the real
        // host window that the retries are posted to. It holds a single action, so index 0 is the
        // rename.
        SurfaceMenuSelection selection{{{Kind::Tab, 0}}, "app.home", "s.mail", "Mail", graph->graph.generation,
                                       static_cast<windows::WindowHandle>(static_cast<std::uintptr_t>(host))};
        (void)services->take();
        on_surface_menu_choice(selection, 0);
        // A retry that finds no row posts the next one, so the queue is pumped until a round
        // handles nothing.
        while (ostrel::winsys::pump_pending() > 0) {
        }
        return services->take();
    }
    ostrel::winsys::Hwnd host = ostrel::winsys::Hwnd::Null;
};

TEST_F(SurfaceRenameRetries, TheEditorOpensOnceTheOpenedSidebarPaintsTheRow) {
    graph->row_painted_on_try = 3;
    const auto editor = fmt::format("rename_editor {} surface:s.mail 'Mail'", static_cast<std::uintptr_t>(host));
    // The first editor call is the direct try, the other two are retries after the sidebar was
    // opened; the third finds the row and no more are posted.
    EXPECT_EQ(rename(), (Calls{editor, "end_peek", "relayout app.home", editor, editor}));
    EXPECT_TRUE(log_lines().empty());
    // The handler from the successful retry must still carry a valid generation, as the commit
    // after it shows: waiting for the row does not make the rename stale.
    ASSERT_TRUE(graph->rename_commit);
    (*graph->rename_commit)("Inbox");
    EXPECT_EQ(services->take(), (Calls{"set_title s.mail 'Inbox'", "publish_surfaces app.home", "relayout app.home"}));
}

TEST_F(SurfaceRenameRetries, ThreeRetriesThenTheRowIsReportedUnavailable) {
    const auto editor = fmt::format("rename_editor {} surface:s.mail 'Mail'", static_cast<std::uintptr_t>(host));
    // row_painted_on_try stays 0, so no try succeeds: one direct try and three retries make four
    // editor calls before the warning.
    EXPECT_EQ(rename(), (Calls{editor, "end_peek", "relayout app.home", editor, editor, editor}));
    EXPECT_EQ(log_lines(), Calls{"WARN sidebar row is unavailable for inline surface rename"});
    // A window that is gone takes no retry.
    graph->peek_open = true;
    // The selection still carries the old handle. The direct try and the end of the peek go ahead
    // as before, but nothing can be posted to the window, so a different warning reports the
    // failed scheduling.
    ostrel::winsys::destroy_window(host);
    EXPECT_EQ(rename(), (Calls{fmt::format("rename_editor {} surface:s.mail 'Mail'", static_cast<std::uintptr_t>(host)),
                               "end_peek", "relayout app.home"}));
    EXPECT_EQ(log_lines(), Calls{"WARN failed to schedule inline surface rename"});
}

}  // namespace
}  // namespace orvane::shell::runtime::test
