// A navigation from outside into an app shown in an aside: the aside stays,
// becomes the current aside and relaunches at the page; refusals change
// nothing; the surface request runs under the surface's operation lock.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/navigation_surface.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "navigation_test_support.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::stack_paths;

namespace {

// Used both as the app id and as the id of the app's surface, so the tests can look up the graph
// node and the app with one name.
constexpr std::string_view kAsideApp = "app.aside";

// Doubled braces are literal braces to fmt; only the app id is filled in. Two pages are needed so
// that a relaunch at `detail` can be told from the `home` page the session opens on.
std::string pages_manifest(std::string_view app_id) {
    return fmt::format(R"({{"appId": "{}", "appName": "Aside", "version": "1.0.0", "logic": false,
        "pages": [{{"name": "home", "path": "pages/home"}}, {{"name": "detail", "path": "pages/detail"}}]}})",
                       app_id);
}

// The window host, which also notes whether the surface's operation lock was
// held while it was asked for the surface (a request without a page; the
// relaunch then presents its page as any navigation does).
class LockNotingHost : public test::RecordingSurfaceHost {
public:
    std::expected<void, orvane::platform::PlatformError> present_app_surface(const SurfacePresentation& request) override {
        // Requests that carry a page come from presenting the page itself and are not noted, so
        // each navigation adds one entry. The guard ends with this block, before the base class
        // handles the request.
        if (auto app = lookup_ovapp(request.app_id); app && request.page_webtag.empty()) {
            std::lock_guard lock(mutex);
            locked_while_asked.push_back(
                surface_operation_lock(*primary_surface_state(*app), request.surface_id, std::nullopt)->locked());
        }
        return RecordingSurfaceHost::present_app_surface(request);
    }
    // SetUp clears `presented` but not this list, so the tests' comparisons with the whole list
    // would also catch a request without a page made during set-up.
    std::vector<bool> locked_while_asked;
};

class NavigationSurface : public test::SessionFixture {
protected:
    // The order matters: the host is installed and the manifest written before the app starts, and
    // the session must be open before its surface can move. The fixture ends with the app in a
    // visible aside on the right and another surface as the main one.
    void SetUp() override {
        SessionFixture::SetUp();
        host_ = std::make_shared<LockNotingHost>();
        install_surface_host(host_);
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(kAsideApp, false) / "ovapp.json",
                   pages_manifest(kAsideApp));
        app_ = test::start_registered_app(kAsideApp, platform_, pool_, *manager_);
        ASSERT_TRUE(app_);
        auto opened = open_ovapp_session(app_, startup_options_from_path("pages/home"));
        ASSERT_TRUE(opened) << to_string(opened.error());
        // Another main holds the main area; the app moves into the side panel.
        {
            // The shell is put straight into the graph, without starting an app for it, so the
            // main area is still occupied once the app leaves it. The block also releases the
            // graph lock before the move begins.
            auto& state = *primary_surface_state(*app_);
            std::lock_guard lock(state.graph_mutex);
            SurfaceNode shell;
            shell.id = "shell";
            install_main_surface(state.graph, std::move(shell), SurfaceContent::ovapp("app.shell"), "Shell");
            state.graph.root_main = "shell";
        }
        auto moved = move_main_to_aside(app_, "right");
        ASSERT_TRUE(moved) << to_string(moved.error());
        ASSERT_EQ(ovapp_current_surface_id(*app_), std::optional<std::string>(std::string(kAsideApp)));
        // Drops the requests made by opening and moving, so presented[0] in a test is the first
        // request of the navigation under test.
        host_->presented.clear();
    }
    void TearDown() override {
        install_surface_host(nullptr);
        SessionFixture::TearDown();
    }

    // Runs the coroutine on the shared runtime and blocks the test thread until it ends. An
    // exception thrown inside the coroutine comes out of get().
    std::expected<void, OvAppError> navigate(std::string surface_id, StartupOptions options) {
        auto done = asio::co_spawn(shared_runtime(),
                                   navigate_in_presented_surface(app_, std::move(surface_id), std::move(options)),
                                   asio::use_future);
        return done.get();
    }

    // The callback runs under the graph lock and may change the graph too, as the hide_surface
    // calls do. It should return a value and not a pointer into the graph, because the lock is
    // gone once this returns.
    template <class Read>
    auto read_graph(Read read) {
        auto& state = *primary_surface_state(*app_);
        std::lock_guard lock(state.graph_mutex);
        return read(state.graph);
    }
    bool aside_visible() {
        return read_graph([](const SurfaceGraph& graph) {
            // A missing node counts as not visible, the same as a hidden one. The node is read
            // inside the callback, while the lock still protects it.
            const auto* node = find_surface_node(graph, kAsideApp);
            return node && !node->hidden;
        });
    }

    std::shared_ptr<LockNotingHost> host_;
    std::shared_ptr<OvApp> app_;
};

TEST_F(NavigationSurface, AHiddenAsideIsShownMadeCurrentAndRelaunchedAtThePage) {
    read_graph([](SurfaceGraph& graph) { return hide_surface(graph, kAsideApp); });
    ASSERT_FALSE(aside_visible());
    // With no presentation held yet, a default one supplies the starting revision, so the later
    // comparison works in both cases.
    const auto revision_before = held_surface_presentation().value_or(orvane::surface::SurfacePresentation{}).revision;

    auto navigated = navigate(std::string(kAsideApp), startup_options_from_path("pages/detail?from=tap"));
    ASSERT_TRUE(navigated) << to_string(navigated.error());

    ASSERT_FALSE(host_->presented.empty());
    EXPECT_EQ(host_->presented[0].surface_id, kAsideApp);
    EXPECT_TRUE(host_->presented[0].aside);
    EXPECT_EQ(host_->presented[0].role, 1u) << "the role it has is kept";
    // One entry, and it is true: the surface was asked for once without a page, with the operation
    // lock held.
    EXPECT_EQ(host_->locked_while_asked, std::vector<bool>{true});

    EXPECT_TRUE(aside_visible());
    EXPECT_EQ(read_graph([](const SurfaceGraph& graph) { return graph.focused; }),
              std::optional<std::string>(std::string(kAsideApp)))
        << "the aside shown again has the focus";
    EXPECT_EQ(read_graph([](const SurfaceGraph& graph) { return graph.current_main; }),
              std::optional<std::string>("shell"))
        << "the main area is left alone";
    const auto held = held_surface_presentation();
    ASSERT_TRUE(held);
    // Being shown again has to publish a newer revision, not just change the graph; the ids taken
    // from that presentation must then include the aside.
    EXPECT_GT(held->revision, revision_before);
    const auto shown = shown_surface_ids(*held);
    EXPECT_NE(std::ranges::find(shown, kAsideApp), shown.end());

    // The relaunch replaces the stack, so `home` is gone and not left underneath. The query
    // "?from=tap" is not part of the page path compared here.
    EXPECT_EQ(stack_paths(*app_), std::vector<std::string>{"pages/detail"});
    EXPECT_EQ(ovapp_current_surface_id(*app_), std::optional<std::string>(std::string(kAsideApp)));
}

TEST_F(NavigationSurface, RefusalsLeaveTheSurfaceAndThePagesAsTheyWere) {
    // The aside starts hidden, so a refusal that still showed it would be noticed. The three
    // attempts share this state and run in order: each of the first two must leave it unchanged
    // for the next to mean anything.
    read_graph([](SurfaceGraph& graph) { return hide_surface(graph, kAsideApp); });
    const auto stack_before = stack_paths(*app_);

    auto blank = navigate("  ", startup_options_from_path("pages/detail"));
    ASSERT_FALSE(blank);
    EXPECT_EQ(to_string(blank.error()), "Invalid parameter: shell surface id must not be empty");
    // The blank id is refused before the host is asked for anything.
    EXPECT_TRUE(host_->presented.empty());

    host_->refuse = true;
    auto refused = navigate(std::string(kAsideApp), startup_options_from_path("pages/detail"));
    ASSERT_FALSE(refused);
    EXPECT_NE(to_string(refused.error()).find("no window"), std::string::npos) << to_string(refused.error());
    // The host's refusal arrives before the graph or the pages change, so the aside stays hidden
    // and the stack is the same.
    EXPECT_FALSE(aside_visible());
    EXPECT_EQ(stack_paths(*app_), stack_before);

    host_->refuse = false;
    StartupOptions unnamed;
    unnamed.page_name = "nowhere";
    // The page name is resolved only after the surface has been shown. This failure therefore
    // keeps the old pages but leaves the aside visible, unlike the two refusals above.
    auto unknown_page = navigate(std::string(kAsideApp), unnamed);
    ASSERT_FALSE(unknown_page);
    EXPECT_EQ(to_string(unknown_page.error()), to_string(OvAppError::resource_not_found("page name: nowhere")));
    EXPECT_EQ(stack_paths(*app_), stack_before);
    EXPECT_TRUE(aside_visible()) << "the surface was shown before the page was tried";
}

TEST_F(NavigationSurface, TwoNavigationsTogetherTakeTheSurfaceOneAfterTheOther) {
    auto first = asio::co_spawn(shared_runtime(),
                                navigate_in_presented_surface(app_, std::string(kAsideApp),
                                                              startup_options_from_path("pages/detail")),
                                asio::use_future);
    // Both coroutines are started before either result is awaited, so they can compete for the
    // surface.
    auto second = asio::co_spawn(shared_runtime(),
                                 navigate_in_presented_surface(app_, std::string(kAsideApp),
                                                               startup_options_from_path("pages/home")),
                                 asio::use_future);
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << to_string(a.error());
    ASSERT_TRUE(b) << to_string(b.error());
    EXPECT_EQ(host_->locked_while_asked, (std::vector<bool>{true, true}));
    // Either navigation may finish last, so the remaining page can be `detail` or `home`; only the
    // count is fixed.
    EXPECT_EQ(stack_paths(*app_).size(), 1u) << "each relaunch leaves one page";
}

}  // namespace
