/*
 * Shows, closes and destroys panels beside app.home, and checks the answers, the recorded service
 * calls and the log. Native panels are answered within the call, while a mini-app panel goes
 * through the open preparation, whose last step is replaced by PanelPorts and held back until a
 * test sets released. Tests of such opens therefore wait with eventually before they look at
 * results. The installed ports, the home control app and the panel edge overrides live outside the
 * fixture object, so the order of set-up and tear-down matters. ManagedAsides reaches the same
 * panels through the managed surface requests.
 */
#include "orvane/shell/runtime/side_panels.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <atomic>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <orvane/windows/contract_registries.h>

#include "orvane/shell/runtime/managed_surfaces.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/testing/open_preparation_ports.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using ostrel::testing::eventually;
using ovapp::OvAppError;
using Result = std::expected<void, OvAppError>;

// A home that runs, no registry and no installation: the preparation goes
// straight to the open, which waits until the test releases it.
struct PanelPorts : testing::OpeningPorts {
    // Atomic because the test sets it while the open coroutine polls it from its own executor.
    std::atomic<bool> released{false};
    // Counts opens that have started, not finished: it goes up before the wait, so a test can see
    // an open in progress.
    std::atomic<int> opens{0};
    std::mutex mutex;
    std::vector<std::string> opened;  // "{app} {surface} '{path}'"
    asio::awaitable<Result> open_ovapp(std::string app, ovapp::StartupOptions options) override {
        ++opens;
        {
            // The inner block drops the lock before the first co_await, so the mutex is not held
            // while the coroutine is suspended.
            std::lock_guard lock(mutex);
            opened.push_back(app + " " + options.surface_id + " '" + options.path + "'");
        }
        asio::steady_timer t(co_await asio::this_coro::executor);
        // Polling with a 2 ms timer keeps the executor free for other work. If released is already
        // true, the loop is skipped and the open ends at once.
        while (!released) {
            t.expires_after(std::chrono::milliseconds(2));
            co_await t.async_wait(asio::use_awaitable);
        }
        co_return Result{};
    }
};

// The edge given here is the declared one, used when a show asks for edge 4. In the recorded
// placements 0 appears as left and 3 as bottom.
SurfaceTarget native(std::string id, std::string title, std::uint8_t edge) {
    SurfaceTarget t;
    t.id = std::move(id);
    t.title = std::move(title);
    t.edge = edge;
    return t;
}

// No page name and an empty one are different requests: without a name the declared path pages/p
// is opened, while "" is rejected as a page name.
SurfaceTarget panel_app(std::optional<std::string> page_name = std::nullopt) {
    return declared_ovapp("panel.x", "app.panel", "pages/p", std::move(page_name));
}

class SidePanels : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace("app.home", running("app.home"));
        windows::chrome::set_home_control_app_id("app.home");
        // Installed after the base set-up and the home app. A failed assertion here keeps the test
        // body from running with other ports.
        ASSERT_TRUE(install_open_preparation_ports(testing::as_open_ports(ports)));
    }
    void TearDown() override {
        // Released first, so that an open still polling can finish before its ports are removed.
        // Edge 4 then puts panel.x back to its declared edge for the next test.
        ports->released = true;
        remove_open_preparation_ports();
        windows::set_panel_edge_override("panel.x", 4);
        RuntimeTest::TearDown();
    }
    // Every call recorded until `call` shows up.
    std::vector<std::string> calls_until(std::string_view call) {
        // take() empties the recorder, so the batches are gathered here across polls. If the call
        // doesn't show up in time, the list is returned without it, and the caller's own checks
        // have to notice.
        std::vector<std::string> seen;
        eventually([&] {
            for (auto& c : services->take()) seen.push_back(std::move(c));
            return has_call(seen, call);
        });
        return seen;
    }

    // Shared between the installed ports and the test, which keeps this handle to release the open
    // and read its counters.
    std::shared_ptr<PanelPorts> ports = std::make_shared<PanelPorts>();
};

TEST_F(SidePanels, ANativePanelWithABlankTitleOpensTitledTerminalAtItsDeclaredEdge) {
    Completion done;
    // The blank title is replaced by 'Terminal', and the requested edge 4 resolves to the declared
    // 3, which the surface graph records as bottom.
    EXPECT_TRUE(show_side_panel("app.home", "term", native("term", "  ", 3), 4, done.callback()));
    EXPECT_EQ(*done.got, "ok");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"native_panel term 'Terminal' Terminal runtime is disabled 3",
                                                          "place app.home term bottom native", "relayout app.home",
                                                          "show_window 7"}))
        << "the home mini-app's host window is laid out and shown";

    services->native_panel_result = std::unexpected(windows::WebViewError::web_view("Windows host backend is not installed"));
    Completion failed;
    // The explicit edge 0 wins over the declared 3. The failure is reported twice, by the false
    // return and by the completion, and the completion wraps the web view error in a platform
    // error while the log line does not.
    EXPECT_FALSE(show_side_panel("app.home", "term", native("term", "Shell", 3), 0, failed.callback()));
    EXPECT_EQ(*failed.got, "Platform error: WebView error: Windows host backend is not installed");
    EXPECT_EQ(services->take(),
              std::vector<std::string>{"native_panel term 'Shell' Terminal runtime is disabled 0"})
        << "nothing is recorded in the surface graph";
    EXPECT_EQ(logs.count("failed to show Windows terminal panel term: WebView error: Windows host backend is not installed"),
              1u);
}

TEST_F(SidePanels, TwoShowsBeforeTheOpenEndsStartOneOpenAndBothGetItsResult) {
    Completion first, second;
    EXPECT_TRUE(show_side_panel("app.home", "panel.x", panel_app(), 0, first.callback()));
    EXPECT_TRUE(show_side_panel("app.home", "panel.x", panel_app(), 4, second.callback()));
    // Waits until the open has really begun, so that the two "none" checks show callers waiting on
    // a running open rather than on one not yet started.
    ASSERT_TRUE(eventually([&] { return ports->opens.load() == 1; }));
    EXPECT_EQ(*first.got, "none");
    EXPECT_EQ(*second.got, "none");

    ports->released = true;
    ASSERT_TRUE(eventually([&] { return *first.got != "none" && *second.got != "none"; }));
    EXPECT_EQ(*first.got, "ok");
    EXPECT_EQ(*second.got, "ok");
    EXPECT_EQ(ports->opens.load(), 1);
    EXPECT_EQ(ports->opened, std::vector<std::string>{"app.panel panel.x 'pages/p'"});
    // The surface graph calls may be recorded after the completions, so the test waits for the
    // relayout. Both placements are expected, since the two shows share one open but asked for
    // different edges.
    const auto calls = calls_until("relayout app.home");
    EXPECT_TRUE(has_call(calls, "place app.home panel.x left app"));
    EXPECT_TRUE(has_call(calls, "place app.home panel.x right app")) << "edge 4: the declared edge";
}

TEST_F(SidePanels, AnExistingWindowSucceedsAtOnceAndARunningAppKeepsItsPage) {
    // A surface that already has a window needs no preparation: the completion is answered within
    // the call, no open starts, and both the home and the panel's app are laid out again.
    services->open_surfaces.insert("panel.x");
    Completion done;
    EXPECT_TRUE(show_side_panel("app.home", "panel.x", panel_app(), 4, done.callback()));
    EXPECT_EQ(*done.got, "ok");
    EXPECT_EQ(ports->opens.load(), 0);
    const auto calls = services->take();
    EXPECT_TRUE(has_call(calls, "relayout app.home"));
    EXPECT_TRUE(has_call(calls, "relayout app.panel"));

    services->open_surfaces.clear();
    // The running app's current page takes precedence over the requested "settings", so the open
    // below receives pages/current.
    services->apps.emplace("app.panel", running("app.panel", "pages/current"));
    ports->released = true;
    Completion opened;
    EXPECT_TRUE(show_side_panel("app.home", "panel.x", panel_app("settings"), 4, opened.callback()));
    ASSERT_TRUE(eventually([&] { return *opened.got != "none"; }));
    EXPECT_EQ(*opened.got, "ok");
    EXPECT_EQ(ports->opened, std::vector<std::string>{"app.panel panel.x 'pages/current'"});
}

TEST_F(SidePanels, AnUnconfiguredPageFailsEveryWaiterAndClosesTheSurfaceAgain) {
    Completion first, second;
    // Edge 2 is an explicit request and so leaves an override to undo. The page name is rejected
    // during preparation, before the port's open, which is why opens stays at 0 and released needs
    // no change.
    show_side_panel("app.home", "panel.x", panel_app(""), 2, first.callback());
    show_side_panel("app.home", "panel.x", panel_app(""), 2, second.callback());
    ASSERT_TRUE(eventually([&] { return *first.got != "none" && *second.got != "none"; }));
    EXPECT_NE(first.got->find("page must be a non-empty configured page name"), std::string::npos) << *first.got;
    EXPECT_EQ(*second.got, *first.got);
    EXPECT_EQ(ports->opens.load(), 0);
    // The clean-up may come after both completions have answered, so its last expected call is
    // waited for.
    const auto calls = calls_until("close_surface app.home panel.x programmatic");
    EXPECT_TRUE(has_call(calls, "panel_edge panel.x 1")) << "the edge override is removed";
    EXPECT_FALSE(windows::panel_edge_override("panel.x"));
}

TEST_F(SidePanels, ClosingKeepsTheFirstErrorAndRunsEveryStep) {
    services->apps.emplace("app.panel", running("app.panel"));
    services->close_windows_errors.emplace("app.panel", ShellError::failed("window busy"));
    services->backend_close_errors.emplace("panel.x", windows::WebViewError::web_view("not open"));
    // Both the app's windows and the panel's backend fail to close. The first error is returned
    // and the second is just logged, yet the edge reset, raise and relayout still follow in this
    // order.
    EXPECT_EQ(close_side_panel("app.home", "panel.x", panel_app()), "window busy");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"close_windows app.panel", "backend_close panel.x",
                                                          "panel_edge panel.x 1", "raise app.home",
                                                          "relayout app.home"}));
    EXPECT_EQ(logs.count("failed to close Windows panel ovapp app.panel: window busy"), 1u);
    EXPECT_EQ(logs.count("failed to hide Windows panel panel.x: WebView error: not open"), 1u);

    // A native panel has no app windows to close and no raise of the home app follows. An empty
    // answer means success.
    EXPECT_EQ(close_side_panel("app.home", "term", native("term", "", 3)), std::nullopt);
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"backend_close term", "panel_edge term 1", "relayout app.home"}));
}

// ---- managed surfaces beside the main

class ManagedAsides : public SidePanels {
protected:
    // Collects each answer, so a request answered twice would show up as two entries. Suited just
    // to requests answered before the handler returns, because the callback refers to the local
    // vector.
    std::vector<std::string> outcomes(std::string id, bool open, std::optional<std::string> edge) {
        std::vector<std::string> got;
        handle_managed_surface_request(id, open, std::nullopt, edge, [&](std::expected<void, platform::PlatformError> r) {
            got.push_back(r ? "ok" : platform::to_string(r.error()));
        });
        return got;
    }
};

TEST_F(ManagedAsides, AListedNativePanelOnlyRelaysOutWithoutAnEdgeAndMovesWithOne) {
    services->declared.emplace("term", native("term", "Shell", 3));
    // The panel is both declared and already listed for the home app, so opening it without an
    // edge has nothing to create.
    services->home_native_panels.insert("term");
    EXPECT_EQ(outcomes("term", true, std::nullopt), std::vector<std::string>{"ok"});
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});

    EXPECT_TRUE(activate_tray_surface("term"));
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"}) << "the tray's open is the same";

    // The spaces around the edge name are ignored: " left " becomes edge 0, and the panel is shown
    // again there instead of at its declared 3.
    EXPECT_EQ(outcomes("term", true, " left "), std::vector<std::string>{"ok"});
    EXPECT_TRUE(has_call(services->take(), "native_panel term 'Shell' Terminal runtime is disabled 0"));
}

TEST_F(ManagedAsides, ClosingAnAsideThatIsNotShownSucceedsWithoutClosingAnything) {
    services->declared.emplace("panel.x", panel_app());
    EXPECT_EQ(outcomes("panel.x", false, std::nullopt), std::vector<std::string>{"ok"});
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});

    // Now that the aside counts as visible, the same request really closes it.
    services->visible_asides["app.home"] = {"panel.x"};
    EXPECT_EQ(outcomes("panel.x", false, std::nullopt), std::vector<std::string>{"ok"});
    EXPECT_TRUE(has_call(services->take(), "backend_close panel.x"));

    // An id that was not declared is refused with an error, unlike the close of a declared but
    // hidden aside.
    EXPECT_EQ(outcomes("unknown", true, std::nullopt),
              std::vector<std::string>{"Asset not found: managed surface request rejected: unknown"});
}

TEST_F(ManagedAsides, AVisibleAsideIsFocusedAndAMissingOneOpensWithTheRequest) {
    services->declared.emplace("panel.x", panel_app());
    services->visible_asides["app.home"] = {"panel.x"};
    EXPECT_EQ(outcomes("panel.x", true, std::nullopt), std::vector<std::string>{"ok"});
    EXPECT_EQ(services->take(), (std::vector<std::string>{"focus_surface app.home panel.x", "relayout app.home"}));

    services->visible_asides.clear();
    // Set before the request, so the open ends without waiting for the test.
    ports->released = true;
    std::vector<std::string> got;
    std::mutex m;
    // outcomes() can't be used here: this answer comes when the open ends, possibly on another
    // thread, so the vector outlives the call and has a mutex.
    handle_managed_surface_request("panel.x", true, "aside", std::nullopt,
                                   [&](std::expected<void, platform::PlatformError> r) {
                                       std::lock_guard lock(m);
                                       got.push_back(r ? "ok" : platform::to_string(r.error()));
                                   });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return !got.empty();
    }));
    EXPECT_EQ(got, std::vector<std::string>{"ok"}) << "answered once, by the open";
}

TEST_F(ManagedAsides, DestroyingClosesTheSurfaceAndPresentsTheNextMainAfterAMain) {
    // Neither an empty kind nor "video" is accepted, whatever the role; both answer false before
    // anything is closed.
    EXPECT_FALSE(handle_managed_surface_destroy("term", "", "panel"));
    EXPECT_FALSE(handle_managed_surface_destroy("term", "video", ""));
    EXPECT_EQ(services->take(), std::vector<std::string>{}) << "nothing closed";

    // A successor for the main area needs two things in the services: an entry in the home app's
    // surface list and the content registered under the same id.
    SurfaceEntryInfo next;
    next.surface_id = "main.next";
    next.main_area = true;
    next.current = true;
    services->surface_entries["app.home"] = {next};
    services->main_surfaces.emplace("main.next", windows::chrome::OvappContent{"app.next", std::nullopt});
    // Sets an override so that its removal by the destroy can be seen.
    windows::set_panel_edge_override("term", 0);
    EXPECT_TRUE(handle_managed_surface_destroy("term", "terminal", "main"));
    auto calls = services->take();
    EXPECT_TRUE(has_call(calls, "backend_close term"));
    EXPECT_TRUE(has_call(calls, "activate_surface app.home main.next"));
    EXPECT_FALSE(windows::panel_edge_override("term"));

    // The backend close now fails. The answer turns false and no successor is activated, but the
    // override is still dropped and the home app laid out again.
    services->backend_close_errors.emplace("term", windows::WebViewError::web_view("stuck"));
    // The first destroy removed the override, so it is set anew to show that a failed one clears
    // it as well.
    windows::set_panel_edge_override("term", 0);
    EXPECT_FALSE(handle_managed_surface_destroy("term", "terminal", "main"));
    calls = services->take();
    EXPECT_FALSE(has_call(calls, "activate_surface app.home main.next")) << "no successor after a failed destroy";
    EXPECT_TRUE(has_call(calls, "relayout app.home"));
    EXPECT_FALSE(windows::panel_edge_override("term"));
    EXPECT_EQ(logs.count("failed to destroy Windows managed surface term: WebView error: stuck"), 1u);
}

}  // namespace
}  // namespace orvane::shell::runtime::test
