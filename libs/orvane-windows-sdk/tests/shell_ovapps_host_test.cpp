// The shell's questions to the mini-app manager, answered by the host from
// running mini-apps: what the chrome reads of an app, where the home control
// mini-app shows an app, moves between the main area and the side panel,
// page and surface closes, released presentations and the open of a main
// surface's app.
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "host_shell_services.h"
#include "shell/shell_services_host.h"
#include "surfaces/headless_surfaces.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "orvane/log/testing/log_capture.h"
#include "orvane/logic/surface_close.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/windows/chrome/support.h"
#include "ostrel/testing/files.h"

namespace orvane::windows {
namespace {

using ovapp::SurfaceNode;
using ovapp::SurfaceNodeRole;

// The refusal's text; "accepted" for a success.
template <class T>
std::string refusal(const std::expected<T, ShellError>& result) {
    // Turns an outcome into text so that one EXPECT_EQ covers both ends. An unexpected success
    // then prints as "accepted" instead of reading an error that the result does not hold.
    return result ? std::string("accepted") : to_string(result.error());
}

// Runs the host's services against real running mini-apps. The services, the home control app id
// and the open preparation ports are process-wide, so the setup and teardown put them into a known
// state around each test.
class ShellOvappsHost : public ovapp::test::RunningAppFixture {
protected:
    // The base fixture comes first because it sets up the app manager the services ask. Without
    // open preparation ports an open ends with an error, which the last test of this fixture
    // relies on.
    void SetUp() override {
        RunningAppFixture::SetUp();
        services_ = std::make_shared<HostShellServices>();
        ASSERT_TRUE(install_as_shell_services(services_));
        shell::runtime::remove_open_preparation_ports();
    }
    // Undoes the setup in reverse: the home control id and the host's services go before the base
    // fixture takes the running apps away.
    void TearDown() override {
        chrome::set_home_control_app_id(std::nullopt);
        shell::runtime::testing::install_not_there_shell_services();
        RunningAppFixture::TearDown();
    }

    // A running app with an open session on its entry page (its own main).
    std::shared_ptr<ovapp::OvApp> open_app(std::string_view app_id, std::string_view manifest = "") {
        // The manifest has to be in place before the app starts. Its folder is named by a
        // fingermark derived from the app id, so a folder named by the plain id would not be
        // found.
        if (!manifest.empty()) {
            const auto dir = dir_.path() / "data" / "orvane" / "ovapps" / ovapp::derive_fingermark(app_id, false);
            std::filesystem::create_directories(dir);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the start below reads it.
            std::ofstream(dir / "ovapp.json") << manifest;
        }
        auto app = manifest.empty() ? start_app(app_id)
                                    : ovapp::test::start_registered_app(app_id, platform_, pool_, *manager_);
        // A failed start gives null, which the callers must check with ASSERT_TRUE before they use
        // the app.
        if (!app) return nullptr;
        auto opened = ovapp::open_ovapp_session(app, ovapp::StartupOptions{});
        // A fatal assertion cannot be used in a function that returns a value, so a failed open is
        // recorded here and the app is still returned.
        EXPECT_TRUE(opened) << (opened ? "" : ovapp::to_string(opened.error()));
        // Takes off the events that the start and the open caused, so that a test which compares
        // the event list sees just what it caused itself.
        app_events();
        return app;
    }

    // A visible node of the app's primary graph.
    static void place(const ovapp::OvApp& app, SurfaceNode node) {
        // The graph is shared state guarded by graph_mutex; hold the lock for any direct read or
        // change of it, here and in the tests.
        const auto state = ovapp::primary_surface_state(app);
        std::lock_guard lock(state->graph_mutex);
        (void)ovapp::place_window_surface(state->graph, std::move(node));
    }
    // A node showing the app, or one of its pages when `page` is set.
    static SurfaceNode node(std::string id, SurfaceNodeRole role, std::string app_id, bool page = false) {
        // The page flag decides whether the content names a page of the app or the app itself. The
        // two are told apart later: a surface with a page does not count as the app's main.
        SurfaceNode out;
        out.id = std::move(id);
        out.role = role;
        out.content = ovapp::SurfaceContent::ovapp(std::move(app_id),
                                                   page ? std::optional<std::string>("pages/index") : std::nullopt);
        return out;
    }
    // Returns a copy made under the lock. Pointers from find_surface_node point into the graph
    // they were given, so the tests keep the copy in a named variable for as long as they use the
    // node.
    static ovapp::SurfaceGraph graph(const ovapp::OvApp& app) {
        const auto state = ovapp::primary_surface_state(app);
        std::lock_guard lock(state->graph_mutex);
        return state->graph;
    }
    static surface::SurfacePresentation presentation(const ovapp::OvApp& app) {
        return ovapp::app_surface_presentation(app);
    }

    // The app's placement as the shell reads it: 0 main, 1 aside, -1 not running.
    int placement(std::string_view app_id) {
        const auto running = services_->find_running_ovapp(app_id);
        return running ? running->placement : -1;
    }

    std::shared_ptr<HostShellServices> services_;
    log::testing::LogCapture logs;
};

TEST_F(ShellOvappsHost, TheChromeReadsTabGroupsInformationAndIconsOfRunningAppsOnly) {
    // The entry page is the second item of the full list and the first shown on the desktop.
    const auto app = open_app("app.tabs", R"({"appId": "app.tabs", "appName": "Tabs", "version": "2.1.0",
        "pages": [{"name": "home", "path": "pages/home"}, {"name": "detail", "path": "pages/detail"},
                  {"name": "more", "path": "pages/more"}],
        "tabBar": {"items": [{"page": "more", "showOn": ["mobile"]}, {"page": "home"}, {"page": "detail"}]}})");
    // Of the three tab bar items, "more" is for mobile, so the desktop list keeps home and detail
    // in their manifest order.
    ASSERT_TRUE(app);
    // This app runs without a manifest of its own, which gives the case of a running app that has
    // no tab bar.
    ASSERT_TRUE(open_app("app.plain"));

    const auto group = services_->app_tab_group("app.tabs");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->list, (std::vector<std::string>{"pages/home", "pages/detail"}));
    // With "more" counted, home would be number 1. The number has to index the shortened list
    // returned beside it, where home is 0.
    EXPECT_EQ(group->number, 0) << "counted among the items the desktop shows";
    EXPECT_FALSE(services_->app_tab_group("app.plain")) << "no tab bar";
    EXPECT_FALSE(services_->app_tab_group("app.none"));

    EXPECT_EQ(services_->ovapp_info("app.tabs"), (shell::runtime::OvappInfo{"Tabs", "2.1.0", "release"}));
    EXPECT_FALSE(services_->ovapp_info("app.none"));

    const auto bundle = app->bundle_dir();
    ostrel::testing::write_file(bundle / "icons" / "a.png", "png");
    // This file really exists, so the empty answers for it below come from where it lies and not
    // from its absence.
    ostrel::testing::write_file(dir_.path() / "outside.png", "png");
    const auto outside = std::filesystem::relative(dir_.path() / "outside.png", bundle).string();
    // Makes sure that the relative path climbs out of the bundle; otherwise its row in the table
    // would not test leaving the folder.
    ASSERT_TRUE(outside.starts_with("..")) << outside;
    // An empty file means that no icon is found. Surrounding blanks are trimmed and "./" is folded
    // away, so the second row gives the same path as the first. Absolute paths, paths leading out
    // of the bundle and addresses with a scheme give nothing, even where the file exists.
    const struct {
        std::string icon;
        std::string file;
    } icons[] = {
        {"icons/a.png", (bundle / "icons" / "a.png").string()},
        {"  icons/./a.png ", (bundle / "icons" / "a.png").string()},
        {"icons/missing.png", ""},
        {outside, ""},
        {(dir_.path() / "outside.png").string(), ""},
        {"ov://app.tabs/icons/a.png", ""},
        {"https://example.com/a.png", ""},
        {" ", ""},
    };
    for (const auto& c : icons) EXPECT_EQ(services_->resolve_action_icon("app.tabs", c.icon), c.file) << c.icon;
    // The same icon that resolves for app.tabs gives nothing here, as there is no running app
    // whose bundle could be searched.
    EXPECT_EQ(services_->resolve_action_icon("app.none", "icons/a.png"), "");
}

TEST_F(ShellOvappsHost, TheHomeControlAppsSurfacesTellWhereAnAppIsShown) {
    const auto home = open_app("app.home");
    ASSERT_TRUE(home);
    chrome::set_home_control_app_id("app.home");
    // The surface ids differ from the app ids on purpose, so the questions below can be answered
    // only by looking at a node's content, not by matching its id.
    place(*home, node("s.mail", SurfaceNodeRole::Main, "app.mail"));
    place(*home, node("s.page", SurfaceNodeRole::Main, "app.page", true));
    place(*home, node("s.gone", SurfaceNodeRole::Aside, "app.gone"));
    {
        // Hiding marks the node but leaves it in the graph with its content, which the later
        // showing of the same surface depends on.
        const auto state = ovapp::primary_surface_state(*home);
        std::lock_guard lock(state->graph_mutex);
        ASSERT_TRUE(surface::hide_surface(state->graph, "s.gone"));
    }

    EXPECT_TRUE(services_->ovapp_shown_in_home_main("app.mail"));
    EXPECT_FALSE(services_->ovapp_shown_in_home_main("app.page")) << "a page of an app is no Ovapp main";
    EXPECT_EQ(services_->pinned_ovapp_surface_id("app.mail"), "s.mail");
    // Unlike the question about the home main, this one also counts a surface that shows a single
    // page of the app.
    EXPECT_EQ(services_->pinned_ovapp_surface_id("app.page"), "s.page");
    EXPECT_FALSE(services_->pinned_ovapp_surface_id("app.gone")) << "a hidden surface shows nothing";
    EXPECT_FALSE(services_->pinned_ovapp_surface_id("app.none"));

    // The id is trimmed, so the surface is found as "term" afterwards. With the flag true the node
    // holds the declared terminal; with false, as in the next call, it holds the mini-app named by
    // the surface id.
    services_->place_aside_surface("app.home", " term ", "left", true);
    services_->place_aside_surface("app.home", "app.side", "bottom", false);
    EXPECT_TRUE(services_->is_home_native_panel("term"));
    EXPECT_FALSE(services_->is_home_native_panel("app.side")) << "a mini-app aside";
    EXPECT_FALSE(services_->is_home_native_panel("s.mail"));
    // The answer follows the order of placing. The hidden s.gone is left out although its node is
    // still an aside of the graph.
    EXPECT_EQ(services_->visible_aside_surfaces("app.home"), (std::vector<std::string>{"term", "app.side"}));
    const auto placed = graph(*home);
    const auto* term = ovapp::find_surface_node(placed, "term");
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->edge, ovapp::SurfaceEdge::Left);
    EXPECT_EQ(term->content, ovapp::SurfaceContent::declared("terminal"));
    const auto* side = ovapp::find_surface_node(placed, "app.side");
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->edge, ovapp::SurfaceEdge::Bottom);
    EXPECT_EQ(side->content, ovapp::SurfaceContent::ovapp("app.side"));
    // Placing a known id shows its node again instead of building a new one. New content would be
    // taken from the surface id and name "s.gone", while the app in this surface is "app.gone".
    services_->place_aside_surface("app.home", "s.gone", "left", false);
    const auto again = graph(*home);
    const auto* gone = ovapp::find_surface_node(again, "s.gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(gone->hidden);
    EXPECT_EQ(gone->content, ovapp::SurfaceContent::ovapp("app.gone")) << "a mini-app aside shown again keeps its app";

    // True means that the text changed. The same text again, an unknown surface and an app that
    // does not run all answer false.
    EXPECT_TRUE(services_->set_surface_record_text("app.home", "s.mail", "Mail"));
    EXPECT_FALSE(services_->set_surface_record_text("app.home", "s.mail", "Mail")) << "unchanged";
    EXPECT_FALSE(services_->set_surface_record_text("app.home", "s.none", "Mail"));
    EXPECT_FALSE(services_->set_surface_record_text("app.none", "s.mail", "Other"));

    // A browser tab moved into the side panel joins it on the side panel's edge.
    ASSERT_EQ(refusal(services_->open_browser_side_panel_surface("app.home", "browser-tab:t1", "t1",
                                                                 "https://example.com/")),
              "accepted");
    const auto with_tab = graph(*home);
    const auto* tab = ovapp::find_surface_node(with_tab, "browser-tab:t1");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->role, SurfaceNodeRole::Aside);
    // There are two mini-app asides by now, s.gone on the left and app.side at the bottom. The
    // node of s.gone entered the graph first, so the tab takes the left edge.
    EXPECT_EQ(tab->edge, ovapp::SurfaceEdge::Left) << "the edge of the first mini-app aside";
    EXPECT_EQ(tab->content.text, "https://example.com/");
    // A blank id is refused before a node is made; an owner that does not run gives its own error
    // in the next check.
    EXPECT_EQ(refusal(services_->open_browser_side_panel_surface("app.home", " ", "t2", "https://example.com/")),
              "Invalid parameter: surface id must not be empty");
    EXPECT_EQ(refusal(services_->open_browser_side_panel_surface("app.none", "browser-tab:t2", "t2", "")),
              "ovapp 'app.none' is not running");

    // The surfaces are still in the graph. Just the home control id is gone, and without it there
    // is no app whose graph could answer.
    chrome::set_home_control_app_id(std::nullopt);
    EXPECT_FALSE(services_->ovapp_shown_in_home_main("app.mail")) << "no home control app";
    EXPECT_FALSE(services_->is_home_native_panel("term"));
}

TEST_F(ShellOvappsHost, TheNativeLayerCollapsesAndIsMaximisedOnlyWhileShown) {
    const auto home = open_app("app.home");
    ASSERT_TRUE(home);
    services_->place_aside_surface("app.home", "term", "right", true);
    // Looks for the lane whose active surface is the terminal. It gives false both for a lane that
    // is open and when no lane shows the terminal.
    const auto term_suppressed = [&] {
        for (const auto& lane : presentation(*home).lanes)
            if (lane.active == "term") return lane.collapsed;
        return false;
    };

    services_->set_layer_collapsed("app.home", "native", true);
    EXPECT_TRUE(term_suppressed());
    // Asked for while the layer is collapsed, maximising is dropped. Expand the layer first, as
    // the steps below do.
    services_->set_layer_maximized("app.home", "native", true);
    EXPECT_FALSE(services_->layer_maximized("app.home", "native")) << "a collapsed layer stays collapsed";
    services_->set_layer_collapsed("app.home", "native", false);
    EXPECT_FALSE(term_suppressed());

    services_->set_layer_maximized("app.home", "native", true);
    EXPECT_TRUE(services_->layer_maximized("app.home", "native"));
    // The two states exclude each other from this side as well: the layer was maximised a moment
    // ago, and collapsing it takes that away.
    services_->set_layer_collapsed("app.home", "native", true);
    EXPECT_FALSE(services_->layer_maximized("app.home", "native")) << "collapsing ends the maximised layer";
    // Expands the layer again, so that the last check of the terminal can tell whether the calls
    // with an unknown layer changed anything.
    services_->set_layer_collapsed("app.home", "native", false);

    // An unknown layer name is ignored by both setters: it is not stored for a later read and does
    // not touch the native layer.
    services_->set_layer_collapsed("app.home", "sideways", true);
    services_->set_layer_maximized("app.home", "sideways", true);
    EXPECT_FALSE(services_->layer_maximized("app.home", "sideways"));
    EXPECT_FALSE(term_suppressed());
    EXPECT_FALSE(services_->layer_maximized("app.none", "native"));
}

TEST_F(ShellOvappsHost, AMainMovesIntoTheSidePanelAndBackOneMoveAtATime) {
    const auto mail = open_app("app.mail");
    ASSERT_TRUE(mail);
    const auto notes = open_app("app.notes");
    ASSERT_TRUE(notes);
    // Read through the mail app although notes is the current main: both apps share one primary
    // graph, and the app opened last is in front.
    EXPECT_EQ(graph(*mail).current_main, "app.notes");
    {
        // The window's root main is the notes app, as the home app is the host's.
        const auto state = ovapp::primary_surface_state(*mail);
        std::lock_guard lock(state->graph_mutex);
        state->graph.root_main = "app.notes";
    }

    services_->bring_ovapp_forward("app.mail");
    EXPECT_EQ(graph(*mail).current_main, "app.mail");
    // The graph's current main and the manager's app stack are separate records. For a main,
    // bringing it forward moves both.
    EXPECT_EQ(ovapp::ovapp_stack_top(*manager_), "app.mail");

    // In the side panel an app keeps its own id as the surface id, so another id is refused and
    // the app stays a main. The next call passes no id and takes the app's own.
    EXPECT_EQ(refusal(services_->demote_app_main_to_aside("app.mail", "s.other")),
              "Invalid parameter: ovapp 'app.mail' moves into the side panel as surface 'app.mail', not 's.other'");
    ASSERT_TRUE(services_->demote_app_main_to_aside("app.mail", std::nullopt));
    // The placement that the shell reads and the role in the graph are checked together, since a
    // move has to change both: 1 is an aside in either.
    EXPECT_EQ(placement("app.mail"), 1);
    EXPECT_EQ(ovapp::surface_role_of(graph(*mail), "app.mail"), 1);
    // The id is right this time, so the refusal comes from the app's place: it is already an
    // aside.
    EXPECT_EQ(refusal(services_->demote_app_main_to_aside("app.mail", "app.mail")),
              "Invalid parameter: ovapp 'app.mail' is not open as a main");

    // An aside stays beside the main when brought forward; it only rises in the app stack.
    services_->bring_ovapp_forward("app.notes");
    // Notes was brought forward just before, so mail's rise to the top of the stack comes from
    // this call, while notes stays the current main.
    services_->bring_ovapp_forward("app.mail");
    EXPECT_EQ(ovapp::surface_role_of(graph(*mail), "app.mail"), 1);
    EXPECT_EQ(graph(*mail).current_main, "app.notes");
    EXPECT_EQ(ovapp::ovapp_stack_top(*manager_), "app.mail");

    {
        // The test holds the move lock itself, as a move under way would. The promotion has to try
        // the lock and refuse; if it waited, this call would not return.
        std::lock_guard moving(mail->move_lock());
        EXPECT_EQ(services_->promote_ovapp_aside("app.mail"),
                  std::unexpected(ShellError::refused("Surface conflict: ovapp 'app.mail' is being opened or moved")));
    }
    EXPECT_EQ(ovapp::surface_role_of(graph(*mail), "app.mail"), 1) << "a refused move changes nothing";
    // The lock was released at the end of the block above, so the same request now succeeds and
    // makes mail the current main again.
    ASSERT_TRUE(services_->promote_ovapp_aside("app.mail"));
    EXPECT_EQ(placement("app.mail"), 0);
    EXPECT_EQ(graph(*mail).current_main, "app.mail");
    // Promoting is no toggle: for an app that is already a main it is refused and not taken as
    // done.
    EXPECT_EQ(refusal(services_->promote_ovapp_aside("app.mail")),
              "Invalid parameter: ovapp 'app.mail' is not open as an aside");

    // An app that does not run is told apart from a move it refuses.
    EXPECT_EQ(services_->promote_ovapp_aside("app.none"), std::unexpected(ShellError::not_running("app.none")));
    EXPECT_EQ(refusal(services_->promote_ovapp_aside("app.none")), "ovapp 'app.none' is not running");
    EXPECT_EQ(services_->demote_app_main_to_aside("app.none", std::nullopt),
              std::unexpected(ShellError::not_running("app.none")));
}

TEST_F(ShellOvappsHost, PagesHearOfTheirVisibilityAndOfTheirSurfaceClosing) {
    const auto app = open_app("app.shop");
    ASSERT_TRUE(app);
    const auto page = ovapp::open_page_instance(app, "pages/detail");
    ASSERT_NE(page, nullptr);
    const auto id = page->instance_id;

    // An unknown page is an error of its own kind here, whereas the notice of a closed surface
    // further down passes over unknown ids in silence.
    EXPECT_EQ(services_->notify_page_visibility("no-such-page", true),
              std::unexpected(ShellError::not_found("page instance id: no-such-page not found")));
    // The event reaches that page, which refuses to show before it is mounted.
    EXPECT_EQ(refusal(services_->notify_page_visibility(id, true)),
              "Unsupported operation: visible before mounted is not allowed");
    // Mounting comes first in a page's life. After it the same request that was just refused
    // succeeds, and hiding the page again is accepted too.
    ASSERT_TRUE(ovapp::notify_page_instance_by_id(id, ovapp::PageInstanceEvent::mounted()));
    EXPECT_TRUE(services_->notify_page_visibility(id, true));
    EXPECT_TRUE(services_->notify_page_visibility(id, false));

    // Neither a blank id nor an unknown one may fall back to some other page; the check after them
    // finds the open page still there.
    services_->notify_page_surface_closed(" ", 0);
    services_->notify_page_surface_closed("no-such-page", 0);
    ASSERT_NE(ovapp::find_page_instance(*app, id), nullptr) << "only the named page goes";
    // What counts here is that the named page goes. The text of the reason is checked by the tests
    // on window records below.
    services_->notify_page_surface_closed(id, 9);
    EXPECT_EQ(ovapp::find_page_instance(*app, id), nullptr) << "the page of a closed surface is disposed";
    // The page has left the lookup by id, so a late visibility notice gives an error instead of
    // reaching a disposed page.
    EXPECT_FALSE(services_->notify_page_visibility(id, true)) << "gone";
}

// The window host's surface services as the running host installs them, and
// the page surfaces' window records as it registers them.
class HostPageSurfaces : public ShellOvappsHost {
protected:
    // The window services are installed on top of the base setup, and the notifier after them, so
    // the closes of a test are heard through the host's own wiring.
    void SetUp() override {
        ShellOvappsHost::SetUp();
        detail::install_surface_window_services(nullptr);
        // The lambda holds a shared pointer to the list rather than the fixture, so a late call
        // would still find valid memory. The lock covers a call from another thread than the
        // test's.
        ovapp::install_surface_closed_notifier([heard = heard_](const std::string& id, const std::string& reason) {
            std::lock_guard lock(heard->mutex);
            heard->closes.push_back(id + " " + reason);
        });
    }
    // The notifier is removed before the base teardown, so closes caused by ending the apps are
    // not recorded.
    void TearDown() override {
        ovapp::install_surface_closed_notifier(nullptr);
        ShellOvappsHost::TearDown();
    }

    // The record ties a surface id to a page and its app. A close names just the surface, and
    // through this record the page to be disposed of is found.
    static void register_page_surface(const std::string& surface_id, const ovapp::PageInstance& page) {
        ovapp::SurfaceWindowRecord record;
        record.webtag = page.webtag;
        record.group_key = page.app_id;
        record.page_instance_id = page.webtag;
        record.role = ovapp::SurfaceWindowRole::Float;
        record.kind = ovapp::SurfaceKind::Overlay;
        ovapp::insert_surface_window_record(surface_id, std::move(record));
    }

    // A float that the app opens on its detail page, registered; its page's id.
    std::string open_float(const std::shared_ptr<ovapp::OvApp>& app, const std::string& surface_id) {
        ovapp::SurfaceOpenRequest request;
        request.surface_id = surface_id;
        request.content.target = "pages/detail";
        auto shown = ovapp::open_app_surface_default(app, request);
        // An empty id stands for any failure, since a helper that returns a value cannot stop the
        // test itself. The callers assert that the id is not empty.
        if (!shown || !shown->page_instance_id) return {};
        const auto page = ovapp::find_page_instance(*app, *shown->page_instance_id);
        if (!page) return {};
        register_page_surface(surface_id, *page);
        return page->instance_id;
    }

    // Hands out a copy made under the lock, so a comparison does not read the list while the
    // notifier may be adding to it.
    std::vector<std::string> closes() {
        std::lock_guard lock(heard_->mutex);
        return heard_->closes;
    }

    // Kept apart from the fixture so that the mutex and the list it guards live on together for as
    // long as the notifier holds them.
    struct Heard {
        std::mutex mutex;
        std::vector<std::string> closes;
    };
    std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
    log::testing::LogCapture logs_;
};

TEST_F(HostPageSurfaces, AClosedPageSurfacesPageIsDisposedForTheCodeOfItsReason) {
    const auto app = open_app("app.shop");
    ASSERT_TRUE(app);
    // The first text is the reason given to the close, the second the one logged for the page.
    // Five reasons pass through unchanged; "unavailable" is logged as "unknown".
    const std::vector<std::pair<std::string, std::string>> reasons{
        {"user", "user"},           {"programmatic", "programmatic"}, {"owner_closed", "owner_closed"},
        {"app_closed", "app_closed"}, {"reclaimed", "reclaimed"},      {"unavailable", "unknown"}};
    for (const auto& [reason, disposed_as] : reasons) {
        SCOPED_TRACE(reason);
        // Every round opens a new page under the same surface id, so the close has to dispose of
        // the page registered in this round and not one from before.
        const auto page = ovapp::open_page_instance(app, "pages/detail");
        ASSERT_NE(page, nullptr);
        register_page_surface("s.float", *page);
        ASSERT_TRUE(ovapp::close_platform_surface("s.float", reason));
        // This counts disposals for any reason and the next check those with the expected one.
        // Both being 1 means a single disposal with the right reason. The blank after the id keeps
        // a longer id with the same beginning from being counted.
        EXPECT_EQ(logs_.count_containing(fmt::format("Disposed page instance {} ", page->instance_id)), 1U);
        EXPECT_EQ(logs_.count_containing(fmt::format("Disposed page instance {} reason={}", page->instance_id, disposed_as)),
                  1U);
        EXPECT_EQ(ovapp::find_page_instance(*app, page->instance_id), nullptr);
    }
}

TEST_F(HostPageSurfaces, APageSurfaceClosedFromEitherEndEndsItsPageOnceAndIsAnnouncedOnce) {
    const auto app = open_app("app.shop");
    ASSERT_TRUE(app);
    // Counts disposals whatever their reason, so a second one under another reason would show up
    // although the checks on the reason text still passed.
    const auto disposals = [&](const std::string& page) {
        return logs_.count_containing(fmt::format("Disposed page instance {} ", page));
    };

    // The user closes the window: the app hears it, then the page goes.
    const auto by_user = open_float(app, "s.user");
    ASSERT_FALSE(by_user.empty());
    ovapp::close_surface_by_user("s.user");
    EXPECT_EQ(logs_.count_containing(fmt::format("Disposed page instance {} reason=user", by_user)), 1U);
    EXPECT_EQ(disposals(by_user), 1U);
    // The surface has to leave the app's own records as well, not just its window.
    EXPECT_FALSE(ovapp::app_has_surface(*app, "s.user"));

    // The app closes it: the record's end disposes of the page.
    const auto by_app = open_float(app, "s.app");
    ASSERT_FALSE(by_app.empty());
    ASSERT_TRUE(ovapp::close_app_surface(*app, "s.app", "programmatic"));
    EXPECT_EQ(logs_.count_containing(fmt::format("Disposed page instance {} reason=programmatic", by_app)), 1U);
    EXPECT_EQ(disposals(by_app), 1U);

    // The page goes first: closing its surface ends the record, whose request
    // for the page's disposal is the one under way.
    const auto page_first = open_float(app, "s.page");
    ASSERT_FALSE(page_first.empty());
    // Here the order is turned round: the page's disposal closes the surface, and the close asks
    // for the disposal again. That second request must not dispose twice, which the count of 1
    // checks.
    ASSERT_TRUE(ovapp::dispose_page_instance_by_id(page_first, ovapp::LifecycleReason::OwnerClosed));
    EXPECT_EQ(logs_.count_containing(fmt::format("Disposed page instance {} reason=owner_closed", page_first)), 1U);
    EXPECT_EQ(disposals(page_first), 1U);
    EXPECT_FALSE(ovapp::find_surface_window_record("s.page"));

    // The whole list is compared, so a close announced twice, or missing, fails the test. The
    // texts are the surface id and the reason, in the order of the three parts above.
    EXPECT_EQ(closes(), (std::vector<std::string>{"s.user user", "s.app programmatic", "s.page owner_closed"}));
}

TEST_F(ShellOvappsHost, AClosedSurfaceLeavesTheActiveAppAndReachesTheScriptListeners) {
    // Both waits are set up before anything closes, because a listener added afterwards could miss
    // the event.
    auto float_closed = logic::wait_for_surface_close("s.float");
    auto other_closed = logic::wait_for_surface_close("s.other");
    const auto app = open_app("app.shop");
    ASSERT_TRUE(app);
    place(*app, node("s.float", SurfaceNodeRole::Float, "app.shop", true));
    // The copy of the graph is gone after this statement, which is fine because the pointer is
    // just tested for null.
    ASSERT_TRUE(ovapp::find_surface_node(graph(*app), "s.float"));

    // This hook does two things: it closes the surface in the active app's graph and tells the
    // listeners. The event dispatched for s.other just tells them, so no node with that id is
    // needed.
    services_->invoke_surface_session_hook("s.float", "reclaimed");
    EXPECT_FALSE(ovapp::find_surface_node(graph(*app), "s.float")) << "closed in the active app's graph";
    services_->dispatch_surface_closed_event("s.other", "user");
    // The waits are bounded, so a lost event fails here instead of leaving get() blocked for good.
    ASSERT_EQ(float_closed.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    ASSERT_EQ(other_closed.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(float_closed.get(), "reclaimed");
    EXPECT_EQ(other_closed.get(), "user");
}

TEST_F(ShellOvappsHost, AHiddenPresentationIsReleasedOnlyForTheSessionItBelongedTo) {
    const auto app = open_app("app.shop");
    ASSERT_TRUE(app);
    // The stack must hold a page beforehand, or finding it empty after the release would prove
    // nothing. The lock lives in a temporary and ends with this statement, so the calls below can
    // take it.
    ASSERT_FALSE(app->lock_page_session()->page_stack.empty());

    // The id one higher is that of a session the app does not have. A request for it must leave
    // the open session alone, as a release meant for one session could otherwise end another.
    EXPECT_FALSE(services_->release_hidden_presentation("app.shop", app->session_id() + 1)) << "another session";
    EXPECT_EQ(app->session_state(), ovapp::SessionState::Opened);
    EXPECT_TRUE(services_->release_hidden_presentation("app.shop", app->session_id()));
    EXPECT_EQ(app->session_state(), ovapp::SessionState::Closed);
    EXPECT_TRUE(app->lock_page_session()->page_stack.empty());
    // The id still matches, but the session is already closed, so there is nothing left to
    // release.
    EXPECT_FALSE(services_->release_hidden_presentation("app.shop", app->session_id())) << "released once";
    EXPECT_FALSE(services_->release_hidden_presentation("app.none", 1));

    services_->fire_app_hidden("app.shop");
    // The list holds this one event, so the release above sent no hide event of its own.
    EXPECT_EQ(app_events(), std::vector<std::string>{"onHide:background"});
}

TEST_F(ShellOvappsHost, OpeningAMainSurfacesAppReportsHowTheOpenEnded) {
    // The callback refers to this local promise, so the test has to wait for the outcome before it
    // returns. A promise can be set once, so a second report would throw.
    std::promise<shell::runtime::OpenOutcome> reported;
    auto outcome = reported.get_future();
    services_->open_main_ovapp("app.mail", "pages/home", "app.home", "s.mail",
                               [&reported](shell::runtime::OpenOutcome o) { reported.set_value(std::move(o)); });
    ASSERT_EQ(outcome.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    const auto ended = outcome.get();
    // The failure reaches the caller through the same callback as a success would. The setup
    // removed the open preparation ports, so the open stops there, before a page is shown.
    EXPECT_FALSE(ended.opened);
    EXPECT_EQ(ended.error, "Runtime error: host app config is not initialized") << "no open preparation installed";
}

}  // namespace
}  // namespace orvane::windows
