// The hooks the shell answers once the window host has filled them, each fired
// the way its owner fires it: the shell state's Pins and sidebar actions, the
// relayouts after app-metadata and display-language changes, the confirmed UI
// update, the surface presentation a publication hands over, and the
// browser's tab changes.
#include "shell/shell_hook_handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "orvane/browser/tab_hooks.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/shell_runtime_state.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

namespace rt = shell::runtime;
using shell::ShellPinTarget;
using shell::SidebarPlacement;

// Records what the shell asks of the window host; the apps it names run with
// a page whose web view exists.
struct RecordingServices : rt::testing::NotThereServices {
    // Guards the list of calls alone. The running apps are filled in by a test before it fires
    // anything.
    std::mutex mutex;
    std::vector<std::string> calls;
    // The transparent std::less<> lets find and contains take a string_view without building a
    // std::string.
    std::map<std::string, std::string, std::less<>> running;  // app id -> current page

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Empties the list while reading it, so each expectation covers just the calls made since the
    // previous take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    std::optional<rt::RunningOvapp> find_running_ovapp(std::string_view app_id) override {
        const auto found = running.find(app_id);
        if (found == running.end()) return std::nullopt;
        rt::RunningOvapp app;
        app.app_id = found->first;
        app.current_page_path = found->second;
        return app;
    }
    // The tag is made of app id, path and a fixed ending: "app.a" with "pages/index" gives
    // "app.a:pages/index#1". An app that is not in the running map has no page view.
    std::optional<rt::PageView> page_view(std::string_view app_id, std::string_view path) override {
        if (!running.contains(app_id)) return std::nullopt;
        rt::PageView page;
        page.webtag = std::string(app_id) + ":" + std::string(path) + "#1";
        return page;
    }
    bool has_webview(std::string_view) override { return true; }
    // Each drain of a layout synchronisation asks for the owner's main once.
    std::optional<std::string> current_main_ovapp_id() override {
        // The entry "layout" marks that a layout ran; the empty answer means that no mini-app is
        // the owner's main.
        record("layout");
        return std::nullopt;
    }
    void relayout_app_surface(std::string_view app_id) override { record("relayout " + std::string(app_id)); }
    BackendResult present_surface(std::string_view webtag) override {
        record("present " + std::string(webtag));
        return {};
    }
};

// Holds the runtime's timed work: a close pass left on the shared runtime's
// thread would run after the test's shell state is gone.
struct HeldShellTimer : rt::ShellTimer {
    // Drops the callback without running it, so work that is put off through this timer never
    // happens in these tests.
    void after(std::chrono::nanoseconds, std::function<void()>) override {}
};

// Fires each hook through its real owner and judges the result by what reaches the recording
// services. The hooks and services are installed outside the fixture, so they have to be put in
// and taken out around every test.
class ShellHookHandlers : public ::testing::Test {
protected:
    // Before the other members: they may reach it until they are gone.
    browser::testing::TestBrowser browser_;
    // The timer and the services go in before the handlers, so that whatever a hook sets off
    // already meets the held timer and the recorder.
    void SetUp() override {
        rt::install_shell_timer(std::make_shared<HeldShellTimer>());
        ASSERT_TRUE(rt::install_shell_services(rt::shell_services_of(services)));
        ASSERT_TRUE(install_shell_hook_handlers());
        ovapp::install_surface_presenter(shell_surface_presenter());
    }
    // Takes out the hooks and the owner's app id, which would otherwise carry over into the next
    // test, and puts the not-there services in place of the recorder last.
    void TearDown() override {
        chrome::set_home_control_app_id(std::nullopt);
        ovapp::install_ui_update_presenter(nullptr);
        ovapp::install_app_metadata_hook(nullptr);
        ovapp::install_surface_presenter(nullptr);
        platform::install_pins_changed_hook(nullptr);
        platform::install_sidebar_actions_hook(nullptr);
        shell::runtime::testing::install_not_there_shell_services();
    }

    rt::ShellRuntimeState runtime_state;
    // Shared, because the runtime is given it as its services while the test still fills in
    // running apps and reads the calls.
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    log::testing::LogCapture logs;
};

TEST_F(ShellHookHandlers, PinsAndSidebarActionsFromTheShellStateAreKeptEvenBeforeAShellOwner) {
    host::WindowsShellHost state_host(std::optional<std::string>("app.home"));
    // Before any shell owner: kept for the next layout, nothing laid out.
    ASSERT_TRUE(state_host.push_pins(
        {ShellPinTarget::ovapp("app.home"), ShellPinTarget::ovapp("app.a"), ShellPinTarget::bookmark("bm-1")}));
    // Three Pins go in and two come out: "app.home" is the host's own app and is left out, and the
    // others keep their order. The extra parentheses keep the macro from splitting the braced list
    // at its commas.
    EXPECT_EQ(rt::pins_copy(), (std::vector{ShellPinTarget::ovapp("app.a"), ShellPinTarget::bookmark("bm-1")}))
        << "the home mini-app is no Pin of its own sidebar";
    EXPECT_EQ(services->take(), std::vector<std::string>{});

    // With an owner named, each later push also asks for a relayout of that app, where the first
    // push was only kept.
    chrome::set_home_control_app_id("app.home");
    ASSERT_TRUE(state_host.push_sidebar_actions(
        {{"find", "Find", std::nullopt, "/icons/find.png", 3, SidebarPlacement::Header, false},
         {"mode", "Mode", "dark", "/icons/mode.png", 3, SidebarPlacement::Footer, true}}));
    // The resolved form orders its fields differently: the optional third value, "dark", now
    // follows the icon path, and the number 3 is no longer there.
    EXPECT_EQ(rt::resolved_sidebar_actions(),
              (std::vector<shell::SidebarAction>{
                  {"find", "Find", "/icons/find.png", std::nullopt, SidebarPlacement::Header, false},
                  {"mode", "Mode", "/icons/mode.png", "dark", SidebarPlacement::Footer, true}}));
    // Both actions arrive in one push, so there is a single relayout and not one for each action.
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});

    // An empty push is a real change: it clears the kept Pins and lays the owner out again.
    ASSERT_TRUE(state_host.push_pins({}));
    EXPECT_EQ(rt::pins_copy(), std::vector<ShellPinTarget>{});
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});
}

TEST_F(ShellHookHandlers, MetadataAndDisplayLanguageChangesLayTheShellOwnerOutAgain) {
    struct Case {
        const char* hook;
        std::function<void(int round)> fire;
    };
    // The language case picks another language in each round, so that the second firing is a
    // change as well; the metadata notice needs no such difference.
    const std::vector<Case> cases{
        {"app metadata", [](int) { ovapp::notify_app_metadata_changed("app.a"); }},
        {"display language",
         [](int round) { ovapp::set_display_language_preference(round == 0 ? "fr-FR" : "de-DE"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        c.fire(0);
        EXPECT_EQ(services->take(), std::vector<std::string>{}) << "no shell owner yet";
        // Naming the owner asks for nothing by itself: the next take finds just the one relayout
        // caused by the second firing, and it goes to the owner, not to "app.a".
        chrome::set_home_control_app_id("app.home");
        c.fire(1);
        EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});
        // Removes the owner again, because every case starts by checking that nothing happens
        // without one.
        chrome::set_home_control_app_id(std::nullopt);
    }
}

TEST_F(ShellHookHandlers, TheBrowsersTabChangesStartTheShellsClosePassAndItsSlotsAreTaken) {
    // The counter is compared with its own earlier value, since its starting point is not fixed by
    // the fixture.
    const auto before = rt::browser_close_generation();
    browser::notify_tab_change();
    EXPECT_EQ(rt::browser_close_generation(), before + 1) << "a change of the tab list reaches the shell";
    // Each setter answers false when its slot is already filled, which shows that installing the
    // handlers in SetUp took both.
    EXPECT_FALSE(browser::set_tab_change_hook([] {})) << "filled by the window host";
    EXPECT_FALSE(browser::set_tab_selection_hook([](std::string_view) {})) << "filled by the window host";
}

TEST_F(ShellHookHandlers, AConfirmedUiUpdateIsAnsweredAfterTheLayoutRan) {
    asio::io_context io;
    // Two layers: the optional tells whether the coroutine finished at all, and the expected
    // inside it whether the update was confirmed.
    std::optional<std::expected<void, platform::PlatformError>> answer;
    asio::co_spawn(io, ovapp::confirm_ui_update("app.a"),
                   [&](std::exception_ptr, std::expected<void, platform::PlatformError> result) { answer = result; });
    // Returns once the io_context has no work left, so the answer can be read straight away
    // without waiting on another thread.
    io.run();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->has_value());
    EXPECT_EQ(logs.count_containing("UI update confirmation timed out"), 0u) << "answered, not timed out";
    EXPECT_EQ(services->take(), std::vector<std::string>{"layout"}) << "the layout ran before the answer";
}

// Builds a node for the graphs below. Main surfaces leave the edge empty, aside surfaces name
// theirs, and a test that wants a hidden node sets that afterwards.
ovapp::SurfaceNode surface(std::string id, ovapp::SurfaceNodeRole role, ovapp::SurfaceContent content,
                           std::optional<ovapp::SurfaceEdge> edge = std::nullopt) {
    ovapp::SurfaceNode node;
    node.id = std::move(id);
    node.role = role;
    node.content = std::move(content);
    node.edge = edge;
    return node;
}
const auto kWeb = ovapp::SurfaceContent::browser(std::nullopt);
const auto kTerminal = ovapp::SurfaceContent::declared("terminal");
// Content kinds expected from the reading: 0 for a mini-app and 2 for a web page. The terminal's 1
// is written directly into its expected group.
constexpr std::uint8_t kAppCode = 0;
constexpr std::uint8_t kWebCode = 2;

TEST_F(ShellHookHandlers, APresentationIsReadWithEachSurfacesContent) {
    using Role = ovapp::SurfaceNodeRole;
    ovapp::SurfaceGraph graph;
    graph.nodes = {surface("app.a", Role::Main, ovapp::SurfaceContent::ovapp("app.a")),
                   surface("web-1", Role::Main, kWeb),
                   surface("shell:terminal", Role::Aside, kTerminal, ovapp::SurfaceEdge::Bottom),
                   surface("panel-b", Role::Aside, ovapp::SurfaceContent::ovapp("app.b"), ovapp::SurfaceEdge::Right),
                   surface("app.c", Role::Main, ovapp::SurfaceContent::ovapp("app.c"))};
    // Hides the last node, "app.c", so of three main surfaces only two may show up as entries.
    graph.nodes.back().hidden = true;
    // The current main is the second node, so a reading that simply took the first main surface
    // would be caught.
    graph.current_main = "web-1";
    // The graph is passed twice, once to build the presentation and once beside it, so the reading
    // has the nodes with their content at hand.
    const auto read =
        published_presentation(surface::build_surface_presentation(graph), graph);

    EXPECT_EQ(read.main_surface_id, "web-1");
    ASSERT_EQ(read.main_entries.size(), 2u) << "hidden surfaces are not shown";
    // Binds names to the two entries without copying them. The references stay good because the
    // vector belongs to read, which lives to the end of the test.
    const auto& [app, web] = std::tie(read.main_entries[0], read.main_entries[1]);
    EXPECT_EQ(std::tie(app.content_kind, app.app_id, app.surface_id),
              std::tuple(kAppCode, std::string("app.a"), std::string("app.a")));
    EXPECT_EQ(std::tie(web.content_kind, web.surface_id), std::tuple(kWebCode, std::string("web-1")));
    ASSERT_EQ(read.aside_groups.size(), 2u);
    // Gathers the compared fields into one value with a defaulted ==, so a group is checked as a
    // whole in a single expectation.
    struct Group {
        std::vector<std::string> ids;
        std::optional<std::string> selected;
        bool visible;
        std::uint8_t kind, edge;
        bool operator==(const Group&) const = default;
    };
    // Each aside surface forms a group of its own, with itself selected: the terminal at the
    // bottom with kind 1, then the panel for "app.b" at the right with kind 0.
    for (const auto& [got, want] :
         {std::pair{read.aside_groups[0], Group{{"shell:terminal"}, "shell:terminal", true, 1, ovapp::kEdgeBottom}},
          std::pair{read.aside_groups[1], Group{{"panel-b"}, "panel-b", true, 0, ovapp::kEdgeRight}}}) {
        EXPECT_EQ((Group{got.surface_ids, got.selected, got.visible, got.kind, got.edge}), want) << want.ids.front();
    }
}

TEST_F(ShellHookHandlers, APublicationBringsItsMainMiniAppIntoTheMainArea) {
    // Without this entry page_view would answer nullopt for "app.a", and there would be no web tag
    // to present.
    services->running.emplace("app.a", "pages/index");
    const auto state = ovapp::surface_state_for(ovapp::kPrimarySurfaceId, nullptr);
    {
        // The lock is held for the edit of the graph alone; the block ends before the state is
        // published.
        std::lock_guard lock(state->graph_mutex);
        state->graph.nodes = {surface("web-1", ovapp::SurfaceNodeRole::Main, kWeb)};
        state->graph.current_main = "web-1";
    }
    ovapp::publish_app_surfaces(*state);
    EXPECT_EQ(services->take(), std::vector<std::string>{}) << "a web page main is not the reconcile's";

    {
        std::lock_guard lock(state->graph_mutex);
        // The web page stays in the graph and only the current main changes, so the second
        // publication differs by the mini-app becoming main.
        state->graph.nodes.push_back(surface("app.a", ovapp::SurfaceNodeRole::Main, ovapp::SurfaceContent::ovapp("app.a")));
        state->graph.current_main = "app.a";
    }
    ovapp::publish_app_surfaces(*state);
    const auto calls = services->take();
    // Looks for the one expected call and not for an exact list, since a publication may ask for
    // other things too. On failure the whole list is printed.
    EXPECT_NE(std::ranges::find(calls, "present app.a:pages/index#1"), calls.end()) << ::testing::PrintToString(calls);
}

}  // namespace
}  // namespace orvane::windows
