// An app's further surfaces: opening (refusals, interaction defaults, edges,
// arbitration, failed presentation), placement sequences with the successor
// rule and focus, role changes with their rollback, the surface operation
// locks, and publishing (revision order, suppression, main changes).
#include <gtest/gtest.h>

#include <mutex>

#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::eventually;

namespace {

// Works on the surface graph of one running app: opening, closing, activating and moving surfaces,
// then publishing the result. A request is checked first, then placed in the graph, then presented
// by a recording window host, and a failure at any of these points must leave the graph, the app's
// surface entries and its page table as they were. The tests read the graph back as a short layout
// string. The graph is shared state behind its own mutex, and the publications carry a revision so
// that an older picture cannot replace a newer one.
constexpr std::string_view kSurfApp = "app.surf";

class AppSurfaces : public orvane::ovapp::test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        app_ = start_app(kSurfApp);
        ASSERT_TRUE(app_);
        // State and role are set by hand instead of opening a session, so the app counts as open
        // without any page on its stack. Registering it then gives the layout that most tests
        // start from, main[app.surf*].
        app_->set_session_state(SessionState::Opened);
        app_->lock_instance_state()->role_lock = SurfaceRole::Main;
        register_primary_surface(*app_);
        // Closings are kept as id and reason in the order reported, for example "m2:user". The
        // list has its own mutex, so the notifier does not depend on the thread it is called on.
        install_surface_closed_notifier([this](const std::string& id, const std::string& reason) {
            std::lock_guard lock(closed_mutex_);
            closed_.push_back(id + ":" + reason);
        });
    }

    SurfaceState& state() { return *primary_surface_state(*app_); }

    // Role 0 asks for a main, 1 for an aside and 2 for a floating surface. For an aside, position
    // 2 is the left edge, printed as @0 in a layout, and position 3 is printed as @1. Tests change
    // kind or content afterwards to get a window or a URL surface.
    static SurfaceOpenRequest overlay(std::string id, std::uint8_t role, std::uint32_t position = 0,
                                      std::string page = "pages/detail") {
        SurfaceOpenRequest request;
        request.surface_id = std::move(id);
        request.kind = kSurfaceKindOverlay;
        request.role = role;
        request.position = position;
        request.content.target = std::move(page);
        return request;
    }

    // "main[a,b*] asides[x@0] focus=a": the mains (the current one starred),
    // the visible asides with their edge, the remembered focus.
    std::string layout() {
        // Takes the graph mutex itself, so a test must have released it before asking for the
        // layout.
        std::lock_guard lock(state().graph_mutex);
        const auto& graph = state().graph;
        const auto presentation = orvane::surface::build_surface_presentation(graph);
        std::string out = "main[";
        for (std::size_t i = 0; i < presentation.main_ids.size(); ++i) {
            if (i) out += ",";
            out += presentation.main_ids[i];
            // The star comes from the built presentation while the focus comes from the graph, and
            // the two can differ: right after main m2 is opened the layout reads
            // main[app.surf,m2*] with the focus still on app.surf.
            if (presentation.current_main == presentation.main_ids[i]) out += "*";
        }
        out += "] asides[";
        for (std::size_t i = 0; i < presentation.asides.size(); ++i) {
            if (i) out += ",";
            out += fmt::format("{}@{}", presentation.asides[i].id, edge_code(presentation.asides[i].edge));
        }
        out += "] focus=" + graph.focused.value_or("none");
        return out;
    }

    std::size_t page_count() { return app_->lock_page_session()->page_table.size(); }
    std::size_t entry_count() { return app_->lock_instance_state()->opened_surfaces.size(); }
    std::vector<std::string> closed() {
        std::lock_guard lock(closed_mutex_);
        return closed_;
    }
    // A root main after the app's own, as the host's home app is: the app's
    // main can then be closed and moved.
    void install_home_root() {
        std::lock_guard lock(state().graph_mutex);
        auto& graph = state().graph;
        SurfaceNode home;
        home.id = "app.home";
        install_main_surface(graph, std::move(home), SurfaceContent::ovapp("app.home"), "Home");
        graph.root_main = "app.home";
        // The app is made current and focused again explicitly, so a test starts with app.surf in
        // front and app.home only as the root that may not be closed.
        ASSERT_TRUE(orvane::surface::activate_main_surface(graph, kSurfApp));
        graph.focused = std::string(kSurfApp);
    }

    std::shared_ptr<OvApp> app_;
    std::mutex closed_mutex_;
    std::vector<std::string> closed_;
};

TEST_F(AppSurfaces, RefusedRequestsLeaveNoTrace) {
    struct Case {
        std::string name;
        std::function<std::expected<void, OvAppError>()> run;
        OvAppError::Kind kind;
        std::string message;  // a prefix
    };
    const auto open = [this](SurfaceOpenRequest request, bool url_callback = false) {
        // The request is copied into the returned closure, so it is fixed when the table is built
        // and sent only when its case runs.
        return [this, request, url_callback]() -> std::expected<void, OvAppError> {
            auto opened = open_app_surface(app_, request, 0, false, url_callback, std::nullopt);
            if (!opened) return std::unexpected(opened.error());
            return {};
        };
    };
    auto window = overlay("w", 0);
    window.kind = kSurfaceKindWindow;
    auto tap_window = window;
    // The middle value is the way of dismissal: 0 is a tap outside, which a window may not use,
    // and 1 is manual. The URL callback below is manual without a close button, which would leave
    // the user no way out.
    tap_window.interaction = SurfaceInteraction{false, 0, false};
    auto url_window = window;
    url_window.content = {SurfaceContentRequest::Kind::Url, "https://example.com/", ""};
    auto manual_callback = overlay("cb", 1);
    manual_callback.content = {SurfaceContentRequest::Kind::Url, "https://example.com/cb", ""};
    manual_callback.interaction = SurfaceInteraction{false, 1, true};

    const std::vector<Case> cases = {
        {"closed app",
         [&] {
             // The app is closed only for this one call. Leaving it closed would make the
             // following cases fail for this reason instead of their own.
             app_->set_session_state(SessionState::Closed);
             auto result = open(overlay("o", 2))();
             app_->set_session_state(SessionState::Opened);
             return result;
         },
         OvAppError::Kind::UnsupportedOperation, "ovapp is closed; surface suppressed"},
        {"blank id", open(overlay("  ", 2)), OvAppError::Kind::InvalidParameter, "surface id must not be empty"},
        {"window dismissed by tapping outside", open(tap_window), OvAppError::Kind::InvalidParameter,
         "tapOutside dismissal requires an overlay surface"},
        {"manual URL callback without close button", open(manual_callback, true), OvAppError::Kind::InvalidParameter,
         "a manual URL callback surface requires closeButton"},
        {"window with URL content", open(url_window), OvAppError::Kind::InvalidParameter,
         "a window hosts this ovapp's own page, not external web"},
        {"page gone before it was shown",
         [&] {
             // The page is disposed while its web view is being made.
             install_page_webview_factory([](const OvApp& owner, const PageInstance& page, const PageWebViewRequest&) {
                 (void)dispose_page_instance(lookup_ovapp(owner.app_id()), page.instance_id,
                                             LifecycleReason::Programmatic, false);
                 // The factory reports an error of its own, yet the expected answer names the
                 // missing page instance. The lost page therefore takes precedence over the failed
                 // web view.
                 return std::expected<std::shared_ptr<PageWebView>, OvAppError>(
                     std::unexpected(OvAppError::web_view("gone")));
             });
             auto result = open(window)();
             // The hook is process-wide and disposes of every page it is given, so it must not
             // stay installed for later opens.
             install_page_webview_factory(nullptr);
             return result;
         },
         OvAppError::Kind::ResourceNotFound, "surface page instance is gone: "},
        {"unknown anchor word",
         []() -> std::expected<void, OvAppError> {
             auto edge = parse_surface_anchor("  middle ");
             if (!edge) return std::unexpected(edge.error());
             return {};
         },
         OvAppError::Kind::InvalidParameter, "unknown surface edge: middle"},
    };
    const auto graph_before = layout();
    // Each case is held against the same layout from before the loop, while the page count is
    // taken anew for each. A case that left something behind would be caught in its own trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pages = page_count();
        auto result = c.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        // Only the beginning is compared, because the message for the lost page goes on with an
        // instance id that differs from run to run.
        EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
        EXPECT_EQ(page_count(), pages);
        EXPECT_EQ(entry_count(), 0u);
        EXPECT_EQ(layout(), graph_before);
    }
    EXPECT_TRUE(surfaces_->presented.empty());
}

TEST_F(AppSurfaces, InteractionDefaultsAndEdges) {
    // A window without interaction: manual dismissal, accepted.
    auto window = overlay("win", 0);
    window.kind = kSurfaceKindWindow;
    auto opened = open_app_surface_default(app_, window);
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(opened->presentation, "window");
    EXPECT_EQ(surfaces_->presented.back().dismiss, 1);
    // 3 is the answer for a surface without a role in the graph; a blank id gets the same.
    EXPECT_EQ(app_surface_role(*app_, "win"), 3) << "a window lives outside the graph";

    // A URL callback without interaction: close button, manual, modal.
    auto callback = overlay("cb", 2);
    callback.content = {SurfaceContentRequest::Kind::Url, "https://example.com/cb", ""};
    // The callback flag is the fifth argument. The shorter call used elsewhere in this test has no
    // place for it.
    ASSERT_TRUE(open_app_surface(app_, callback, 0, false, true, std::nullopt));
    const auto& presented = surfaces_->presented.back();
    EXPECT_TRUE(presented.close_button);
    EXPECT_EQ(presented.dismiss, 1);
    EXPECT_TRUE(presented.modal);
    EXPECT_TRUE(presented.url_callback);

    struct EdgeCase {
        std::string id;
        std::uint8_t role;
        std::uint32_t position;
        std::uint8_t edge;
    };
    // The last two cases share position 2 and differ only in role: the aside gets the left edge,
    // the floating surface none. An aside at position 0 has no edge either.
    for (const auto& c : {EdgeCase{"a-center", 1, 0, kEdgeNone}, EdgeCase{"a-left", 1, 2, kEdgeLeft},
                          EdgeCase{"f-left", 2, 2, kEdgeNone}}) {
        SCOPED_TRACE(c.id);
        auto request = overlay(c.id, c.role, c.position);
        // Each surface gets a URL of its own. With a shared one, the later requests would be
        // answered by the first surface and their nodes would never exist.
        request.content = {SurfaceContentRequest::Kind::Url, "https://example.com/" + c.id, ""};
        auto result = open_app_surface_default(app_, request);
        ASSERT_TRUE(result) << to_string(result.error());
        std::lock_guard lock(state().graph_mutex);
        const auto* node = find_surface_node(state().graph, c.id);
        ASSERT_TRUE(node);
        EXPECT_EQ(edge_code(node->edge), c.edge);
    }
    const auto entries = list_surface_entries(*app_);
    // The five are win, cb and the three edge cases. Sorted they run a-center, a-left, cb, f-left,
    // win, so index 1 below is the aside on the left.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.front().surface_id, "a-center") << "sorted by id";
    EXPECT_EQ(entries[1].role, std::optional<std::string>("aside"));
    EXPECT_EQ(entries[1].content, "url");
}

TEST_F(AppSurfaces, ALaunchPayloadBecomesThePagesOnLoadOptions) {
    struct Case {
        std::string id;
        std::uint32_t kind;
        std::optional<std::string> payload;
        nlohmann::json on_load;
    };
    // The same query, id=3, goes with all three. A payload that is JSON arrives as its object,
    // other text arrives as a plain string, and without a payload the options fall back to the
    // query, where the 3 is a string.
    const std::vector<Case> cases = {
        {"pay-window", kSurfaceKindWindow, R"({"order":7,"from":"cart"})", {{"order", 7}, {"from", "cart"}}},
        {"pay-overlay", kSurfaceKindOverlay, "plain words", "plain words"},
        {"pay-none", kSurfaceKindOverlay, std::nullopt, {{"id", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto request = overlay(c.id, 2);
        request.content.query = "id=3";
        request.kind = c.kind;
        request.launch_payload = c.payload;
        auto opened = open_app_surface_default(app_, request);
        ASSERT_TRUE(opened) << to_string(opened.error());
        auto page = find_page_instance(*app_, *opened->page_instance_id);
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->isolated) << "a surface's own page waits for its opener's service";
        // No document runs behind the page here, so the conditions for sending are set by hand:
        // the page is shown, its document has started and its bridge is connected.
        apply_page_view_change(*page, PageViewChange::Shown);
        std::lock_guard lock(page->state_mutex);
        EXPECT_EQ(page->state.query, (nlohmann::json{{"id", "3"}})) << "the route keeps its query";
        // What goes out once the document has started and its bridge connected.
        page->state.document_load_state = DocumentLoadState::Started;
        page->state.bridge_connected = true;
        std::vector<PageEventRecord> events;
        emit_pending_page_events(page->state, events);
        // Other events may be pending as well, so onLoad is looked up by its kind and not by its
        // place.
        auto on_load = std::ranges::find(events, std::string("onLoad"), &PageEventRecord::kind);
        ASSERT_NE(on_load, events.end());
        EXPECT_EQ(on_load->data, c.on_load);
    }
}

TEST_F(AppSurfaces, PlacementSequencesFollowTheSuccessorRule) {
    struct Step {
        std::string name;
        std::function<void()> run;
        std::string expected;
    };
    const auto open = [this](SurfaceOpenRequest request) {
        return [this, request] {
            auto opened = open_app_surface_default(app_, request);
            ASSERT_TRUE(opened) << to_string(opened.error());
        };
    };
    auto url = [](SurfaceOpenRequest request, std::string address) {
        request.content = {SurfaceContentRequest::Kind::Url, std::move(address), ""};
        return request;
    };
    const auto close = [this](std::string id) {
        return [this, id] { ASSERT_TRUE(close_app_surface(*app_, id, "user")); };
    };
    // Each step starts from the layout the previous one left, so the order matters and one failure
    // carries into those after it. Closing m2 in main[app.surf,m2*,m3] hands over to its right
    // neighbour m3; closing m3, now the last in the row, has none and falls back to app.surf on
    // its left.
    const std::vector<Step> steps = {
        {"start", [] {}, "main[app.surf*] asides[] focus=app.surf"},
        {"open main m2", open(url(overlay("m2", 0), "https://m2.example/")),
         "main[app.surf,m2*] asides[] focus=app.surf"},
        {"open main m3", open(url(overlay("m3", 0), "https://m3.example/")),
         "main[app.surf,m2,m3*] asides[] focus=app.surf"},
        {"open aside on the left: it takes the focus", open(overlay("side", 1, 2)),
         "main[app.surf,m2,m3*] asides[side@0] focus=side"},
        {"activate m2", [this] { EXPECT_TRUE(activate_app_main_surface(*app_, " m2 ")); },
         "main[app.surf,m2*,m3] asides[side@0] focus=m2"},
        {"close m2: the next main", close("m2"), "main[app.surf,m3*] asides[side@0] focus=m3"},
        {"close m3: the previous main", close("m3"), "main[app.surf*] asides[side@0] focus=app.surf"},
        {"focus the aside", [this] { focus_app_surface(*app_, "side"); }, "main[app.surf*] asides[side@0] focus=side"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(layout(), step.expected);
    }
    // Only closings are reported, in their order; opening, activating and focusing leave no entry.
    EXPECT_EQ(closed(), (std::vector<std::string>{"m2:user", "m3:user"}));
}

TEST_F(AppSurfaces, DeclaredHostMainsTakeTheAppsOwnMainsPlace) {
    ASSERT_TRUE(open_app_surface_default(app_, overlay("side", 1, 2)));
    const auto declare = [this](std::vector<HostMainSurface> mains) {
        return declare_host_main_surfaces(app_->app_context(), std::move(mains));
    };
    // Refusals change nothing.
    const std::pair<std::vector<HostMainSurface>, std::string> refused[] = {
        {{{"  ", SurfaceContent::ovapp("app.surf"), "Surf"}}, "host main surface id must not be empty"},
        {{{"home", SurfaceContent::ovapp("app.surf"), "Surf"}, {" home", SurfaceContent::browser("about:blank"), "b"}},
         "duplicate main surface id 'home'"},
        {{{"side", SurfaceContent::ovapp("app.surf"), "Surf"}}, "surface 'side' is not a main"},
    };
    // In the second list the first entry is valid by itself, and still nothing of it reaches the
    // graph. A list is accepted or refused as a whole. The two ids there clash only after
    // trimming, "home" and " home".
    for (const auto& [mains, message] : refused) {
        SCOPED_TRACE(message);
        auto declared = declare(mains);
        ASSERT_FALSE(declared);
        EXPECT_EQ(declared.error(), OvAppError::invalid_parameter(message));
        EXPECT_EQ(layout(), "main[app.surf*] asides[side@0] focus=side");
    }

    // The declared main that shows the app replaces the app's own, which the
    // app's next registration then makes current; its asides stay.
    ASSERT_TRUE(declare({{" home ", SurfaceContent::ovapp("app.surf"), "Surf"},
                         {"web", SurfaceContent::browser("https://web.example/"), "https://web.example/"}}));
    // The id under which an app's main is found follows the declaration. An app that no declared
    // main shows is found under its own id.
    EXPECT_EQ(app_main_surface_id("app.surf"), "home");
    EXPECT_EQ(app_main_surface_id("app.other"), "app.other");
    // The declaration alone is not what the layout below shows: this registration brings the
    // declared main to the front and gives it the focus.
    register_primary_surface(*app_);
    EXPECT_EQ(layout(), "main[home*,web] asides[side@0] focus=home");
    {
        std::lock_guard lock(state().graph_mutex);
        EXPECT_EQ(surface_title(state().graph, "web"), "https://web.example/");
    }

    // A new list drops the declared mains it no longer names.
    ASSERT_TRUE(declare({{"web", SurfaceContent::browser("https://web.example/"), "https://web.example/"}}));
    EXPECT_EQ(layout(), "main[web*] asides[side@0] focus=web");
    // With "home" gone the mapping is gone too, and the app answers to its own id again.
    EXPECT_EQ(app_main_surface_id("app.surf"), "app.surf");
}

TEST_F(AppSurfaces, MovesBetweenMainAndAsideAndBack) {
    install_home_root();
    // Position 3 is printed as edge 1. This aside is there to lend its edge to the app, which is
    // moved below without naming one.
    auto side = overlay("side", 1, 3);
    side.content = {SurfaceContentRequest::Kind::Url, "https://side.example/", ""};
    ASSERT_TRUE(open_app_surface_default(app_, side));
    auto other = start_app("app.other");
    ASSERT_TRUE(other);
    // Registering the second app puts it in front, so the move that follows takes away a main that
    // is not the current one.
    register_primary_surface(*other);
    ASSERT_EQ(layout(), "main[app.surf,app.home,app.other*] asides[side@1] focus=app.other");
    EXPECT_EQ(app_session_presence(kSurfApp), AppSessionPresence::Main);
    EXPECT_EQ(app_session_presence("app.never.started"), AppSessionPresence::NotOpen);

    ASSERT_TRUE(move_main_to_aside(app_, std::nullopt));
    EXPECT_EQ(app_session_presence(kSurfApp), AppSessionPresence::Aside);
    EXPECT_EQ(layout(), "main[app.home,app.other*] asides[side@1,app.surf@1] focus=app.surf")
        << "the side panel's edge without a word; the placed aside has the focus";
    {
        auto locked = app_->lock_instance_state();
        EXPECT_EQ(locked->role_lock, SurfaceRole::Aside);
        EXPECT_EQ(locked->options.surface_id, kSurfApp);
        EXPECT_TRUE(locked->surface_presented);
    }
    // The refusal comes from the app's present role, before the edge is considered: it is an aside
    // already.
    EXPECT_EQ(move_main_to_aside(app_, "left").error(),
              OvAppError::invalid_parameter("ovapp 'app.surf' is not open as a main"));

    ASSERT_TRUE(move_aside_to_main(app_));
    // Coming back does not restore the old place: app.surf was first in the row and is now last
    // and current. The focus goes to the remaining aside, not to the returning main.
    EXPECT_EQ(layout(), "main[app.home,app.other,app.surf*] asides[side@1] focus=side");
    EXPECT_EQ(app_->lock_instance_state()->role_lock, SurfaceRole::Main);
    EXPECT_EQ(move_aside_to_main(app_).error(),
              OvAppError::invalid_parameter("ovapp 'app.surf' is not open as an aside"));
}

// A window host whose surface hook takes the aside away, as a concurrent
// close would.
class AsideStealingHost : public orvane::ovapp::test::RecordingSurfaceHost {
public:
    std::function<void()> on_hook;
    void invoke_surface_hook(const std::string& app_id) override {
        // The call is recorded first, then the test's own step runs, so the graph changes in the
        // middle of the move.
        RecordingSurfaceHost::invoke_surface_hook(app_id);
        if (on_hook) on_hook();
    }
};

TEST_F(AppSurfaces, FailedRoleChangesRollThePlacementBack) {
    install_home_root();
    // Main to aside: the main surface no longer shows the app.
    {
        std::lock_guard lock(state().graph_mutex);
        // The lookup returns a pointer to const, but the graph itself is not const, so the cast is
        // allowed. The node keeps its id and place and only stops showing the app, which the move
        // must notice by itself.
        auto& node = const_cast<SurfaceNode&>(*find_surface_node(state().graph, kSurfApp));
        node.content = SurfaceContent::browser("https://x.example/");
    }
    const auto before = layout();
    EXPECT_EQ(move_main_to_aside(app_, "left").error(),
              OvAppError::invalid_parameter("surface 'app.surf' is no longer a main"));
    EXPECT_EQ(layout(), before);
    {
        auto locked = app_->lock_instance_state();
        EXPECT_EQ(locked->role_lock, SurfaceRole::Main);
        // An app that is still a main has no surface id here and is not marked as presented; a
        // completed move sets both. Seeing the old values proves that the instance state was put
        // back along with the graph.
        EXPECT_EQ(locked->options.surface_id, "");
        EXPECT_FALSE(locked->surface_presented);
    }

    // The move lock is held: refused without a change.
    {
        // The lock is released only at the end of this block, so the answer has to come without
        // waiting for it.
        std::lock_guard held(app_->move_lock());
        EXPECT_EQ(move_main_to_aside_guarded(app_, std::nullopt).error(),
                  OvAppError::surface_conflict("ovapp 'app.surf' is being opened or moved"));
    }

    // Aside to main: the aside is closed while the move runs.
    {
        std::lock_guard lock(state().graph_mutex);
        auto& node = const_cast<SurfaceNode&>(*find_surface_node(state().graph, kSurfApp));
        // Gives the node its app content back, since the next move has to succeed to provide the
        // aside for the second half.
        node.content = SurfaceContent::ovapp(std::string(kSurfApp));
    }
    ASSERT_TRUE(move_main_to_aside(app_, "right"));
    auto host = std::make_shared<AsideStealingHost>();
    host->on_hook = [this] {
        // The hook takes the graph mutex, which works only because the host is called while the
        // move is not holding it.
        std::lock_guard lock(state().graph_mutex);
        (void)close_main_surface(state().graph, kSurfApp);
    };
    install_surface_host(host);
    EXPECT_EQ(move_aside_to_main(app_).error(),
              OvAppError::invalid_parameter("surface 'app.surf' is no longer an aside"));
    // The aside itself is gone from the graph, taken by the hook. What is checked is the app's own
    // record, which must read as it did before the move: role, surface id and presented mark.
    auto locked = app_->lock_instance_state();
    EXPECT_EQ(locked->role_lock, SurfaceRole::Aside);
    EXPECT_EQ(locked->options.surface_id, kSurfApp);
    EXPECT_TRUE(locked->surface_presented);
}

TEST_F(AppSurfaces, ClosingUnknownRootAndLastMain) {
    const auto revision = held_surface_presentation()->revision;
    // Closing an id that nobody holds counts as done, so a caller may close twice. A blank id is
    // an error all the same.
    EXPECT_TRUE(close_app_surface(*app_, "nobody", "user"));
    EXPECT_EQ(held_surface_presentation()->revision, revision) << "nothing published";
    EXPECT_EQ(close_app_surface(*app_, "   ", "user").error(),
              OvAppError::invalid_parameter("surface id must not be empty"));

    {
        std::lock_guard lock(state().graph_mutex);
        // Making the only main the root locks it in two ways: it can neither be closed nor be
        // moved to the side.
        state().graph.root_main = std::string(kSurfApp);
    }
    const auto before = layout();
    EXPECT_EQ(close_app_surface(*app_, kSurfApp, "user").error(),
              OvAppError::surface_role_locked("root main surface 'app.surf' cannot be closed"));
    EXPECT_EQ(layout(), before);
    EXPECT_EQ(move_main_to_aside(app_, std::nullopt).error(),
              OvAppError::surface_role_locked("the stable root main surface cannot change role"));

    EXPECT_EQ(app_surface_role(*app_, "   "), 3);
    EXPECT_EQ(app_surface_visibility(*app_, "nobody"), kSurfaceUnknown);
    EXPECT_EQ(app_surface_visibility(*app_, kSurfApp), kSurfaceVisible);
}

TEST_F(AppSurfaces, ArbitrationReplacementAndFailedPresentation) {
    const auto pages = page_count();
    auto first = open_app_surface_default(app_, overlay("o1", 2));
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(first->presentation, "popover");
    ASSERT_TRUE(first->page_instance_id);
    EXPECT_EQ(page_count(), pages + 1);

    // A URL another surface already shows: answered by that surface,
    // nothing recorded.
    auto web = overlay("w1", 1, 3);
    web.content = {SurfaceContentRequest::Kind::Url, "https://same.example/", ""};
    ASSERT_TRUE(open_app_surface_default(app_, web));
    // Same URL under a new id. The answer names w1, the surface that shows it already, and w2
    // never gets an entry: the two counted below are o1 and w1.
    web.surface_id = "w2";
    auto second = open_app_surface_default(app_, web);
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_EQ(second->surface_id, "w1");
    EXPECT_FALSE(second->target);
    EXPECT_EQ(entry_count(), 2u);
    EXPECT_FALSE(app_has_surface(*app_, "w2"));

    // A page shown twice gets two surfaces, each with a page instance of its own.
    ASSERT_TRUE(open_app_surface_default(app_, overlay("o2", 2)));
    // The two extra pages belong to o1 and o2. The URL surface w1 adds nothing to the page table.
    EXPECT_EQ(page_count(), pages + 2);
    // Clears the field down to o1, which the count of one entry at the end relies on.
    ASSERT_TRUE(close_app_surface(*app_, "o2", "user"));
    ASSERT_TRUE(close_app_surface(*app_, "w1", "user"));

    // Re-opening o1 with another page replaces its entry.
    ASSERT_TRUE(open_app_surface_default(app_, overlay("o1", 2, 0, "pages/home")));
    EXPECT_EQ(list_surface_entries(*app_).at(0).target, "pages/home");

    // A failed presentation takes the surface back.
    surfaces_->refuse = true;
    const auto pages_before = page_count();
    auto refused = open_app_surface_default(app_, overlay("o3", 1, 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, OvAppError::Kind::Runtime);
    EXPECT_FALSE(app_has_surface(*app_, "o3"));
    EXPECT_EQ(entry_count(), 1u);
    EXPECT_EQ(page_count(), pages_before);
}

TEST_F(AppSurfaces, LayersAndOperationLocks) {
    {
        // The native surface is put straight into the graph, so that there is a layer called
        // native to focus and suppress.
        std::lock_guard lock(state().graph_mutex);
        SurfaceNode native;
        native.id = "palette";
        native.role = SurfaceNodeRole::Aside;
        native.edge = SurfaceEdge::Right;
        native.content = SurfaceContent::declared("palette");
        place_surface(state().graph, native);
    }
    // The result says whether something changed. The name is trimmed first; a repeat, an unknown
    // name and a suppressed layer all answer false below.
    EXPECT_TRUE(set_focused_layer(*app_, " native", true));
    EXPECT_FALSE(set_focused_layer(*app_, "native", true)) << "already focused";
    EXPECT_TRUE(is_focused_layer(*app_, "native"));
    EXPECT_FALSE(set_focused_layer(*app_, "sideways", true));
    set_layer_suppressed(*app_, "native", true);
    EXPECT_FALSE(is_focused_layer(*app_, "native")) << "suppressing releases the layer";
    EXPECT_FALSE(set_focused_layer(*app_, "native", true));

    // Callers with the same id share one lock, and a key separates operations on the same surface.
    // The table does not keep the locks alive, the callers do.
    auto a = surface_operation_lock(state(), "s", std::nullopt);
    auto b = surface_operation_lock(state(), "s", std::nullopt);
    auto keyed = surface_operation_lock(state(), "s", "k");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, keyed);
    // All holders let go, so the entries for "s" are dead but still in the table until the next
    // request for a lock clears them. The one entry counted at the end is "t", which is still
    // held.
    a.reset();
    b.reset();
    keyed.reset();
    auto fresh = surface_operation_lock(state(), "t", std::nullopt);
    std::lock_guard lock(state().operation_locks_mutex);
    EXPECT_EQ(state().operation_locks.size(), 1u) << "dead locks pruned";
}

// ---- publishing ---------------------------------------------------------------------

TEST_F(AppSurfaces, PublicationsAreOrderedByRevision) {
    std::vector<std::uint64_t> presented;
    install_surface_presenter([&](const orvane::surface::SurfacePresentation& p) { presented.push_back(p.revision); });
    orvane::surface::SurfacePresentation newer;
    // Far above what the app's own counter has reached in this test, so the app's next real
    // publication is the older one.
    newer.revision = 1000;
    newer.current_main = "newer";
    orvane::surface::SurfacePresentation older = newer;
    older.revision = 999;
    older.current_main = "older";
    const std::string app = state().surface_id;
    EXPECT_TRUE(offer_platform_presentation(app, newer));
    EXPECT_FALSE(offer_platform_presentation(app, older));
    EXPECT_EQ(held_surface_presentation()->current_main, "newer");
    EXPECT_TRUE(offer_platform_presentation(app, newer)) << "equal revisions replace";

    // A publication built at a lower revision loses: no window work.
    publish_app_surfaces(state());
    // The presenter is called only for a publication that was accepted, so a late one cannot
    // redraw the window with an old layout.
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(held_surface_presentation()->current_main, "newer");

    orvane::surface::SurfacePresentation wrapped;
    // Revision 0 is taken although 1,000 was the last. It becomes the new mark, and the app's own
    // publication, refused a moment ago, now passes and reaches the presenter.
    EXPECT_TRUE(offer_platform_presentation(app, wrapped)) << "revision 0 after a wrap-around";
    publish_app_surfaces(state());
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(held_surface_presentation()->revision, presented.front());
    EXPECT_EQ(held_surface_presentation()->current_main, std::string(kSurfApp));
}

// Each app counts its own revisions: a busy app's high counter must never
// make the platform drop a quieter app's update, and the other way round.
TEST_F(AppSurfaces, RevisionsAreComparedPerAppWhateverTheOtherAppsCounter) {
    const auto at = [](std::uint64_t revision, std::string main) {
        orvane::surface::SurfacePresentation p;
        p.revision = revision;
        p.current_main = std::move(main);
        return p;
    };
    struct Offer {
        std::string_view app;
        std::uint64_t revision;
        bool taken;
    };
    const Offer offers[] = {
        {"app.busy", 1000, true},
        {"app.quiet", 3, true},    // far below the busy app's counter
        {"app.busy", 1000, true},  // equal: accepted
        {"app.quiet", 2, false},   // older than its own last
        {"app.quiet", 3, true},
        {"app.busy", 999, false},  // older than its own last, though above the quiet app's
        {"app.quiet", 4, true},
        {"app.busy", 1001, true},
    };
    for (const auto& [app, revision, taken] : offers) {
        // The text carries the app and the revision. When busy@1000 comes a second time, quiet@3
        // is being held, so the comparison shows a real replacement and not a leftover.
        const auto main = std::string(app) + "@" + std::to_string(revision);
        EXPECT_EQ(offer_platform_presentation(app, at(revision, main)), taken) << main;
        if (taken) EXPECT_EQ(held_surface_presentation()->current_main, main) << "one held presentation: the latest taken";
        else EXPECT_NE(held_surface_presentation()->current_main, main);
    }
}

TEST_F(AppSurfaces, SuppressionHidesAndRestoresTheMainApp) {
    auto page = open_page_instance(app_, "pages/home");
    // The page is put on the stack so that the app has something to hide; its visibility is what
    // the test reads.
    ASSERT_TRUE(push_page_instance(*app_, page));
    const auto visibility = [&] {
        std::lock_guard lock(page->state_mutex);
        return page->state.visibility;
    };
    set_layer_suppressed(*app_, "ovapp", true);
    // The change arrives some time after the call returns, so it is waited for.
    EXPECT_TRUE(eventually([&] { return visibility() == PageVisibility::Hidden; }));
    publish_app_surfaces(state());  // unchanged graph: no further event
    set_layer_suppressed(*app_, "ovapp", false);
    EXPECT_TRUE(eventually([&] { return visibility() == PageVisibility::Visible; }));

    // A closing app hears nothing.
    app_->set_session_state(SessionState::Closing);
    set_layer_suppressed(*app_, "ovapp", true);
    publish_app_surfaces(state());
    // A missing event cannot be waited for, so a mistaken one is given 50 ms to arrive before the
    // page is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(visibility(), PageVisibility::Visible);
}

TEST_F(AppSurfaces, MainChangesAreReportedUnlessFlagged) {
    std::vector<std::string> reports;
    ASSERT_TRUE(install_main_surface_change_handler(
        [&](const std::optional<std::string>& previous, const std::optional<std::string>& next) {
            reports.push_back(previous.value_or("none") + ">" + next.value_or("none"));
        }));
    EXPECT_FALSE(install_main_surface_change_handler([](const auto&, const auto&) {})) << "set once";
    auto other = start_app("app.main2");
    ASSERT_TRUE(other);
    register_primary_surface(*other);
    // Registering the second app brings it to the front, and that one change of the current main
    // is one report, written as previous>next.
    EXPECT_EQ(reports, std::vector<std::string>{"app.surf>app.main2"});

    publish_app_surfaces(state());
    EXPECT_EQ(reports.size(), 1u) << "an unchanged graph reports nothing";

    {
        std::lock_guard lock(state().graph_mutex);
        // The graph is changed directly, which publishes nothing. The report depends on the
        // publication that follows.
        activate_main_surface(state().graph, kSurfApp);
    }
    set_main_changed(state(), true);
    publish_app_surfaces(state());
    EXPECT_EQ(reports.size(), 1u) << "flagged: not reported";
    set_main_changed(state(), false);
    publish_app_surfaces(state());
    // The flagged publication did not use the change up: once the flag is cleared, the next one
    // still compares with app.main2 and reports it.
    EXPECT_EQ(reports.back(), "app.main2>app.surf");
}

}  // namespace

// ---- the gateway ----------------------------------------------------------------------

namespace {

TEST_F(AppSurfaces, GatewayPlacesAsidesAndReportsWhereAppsAre) {
    install_home_root();
    struct EdgeWord {
        std::string word;
        std::uint8_t edge;
    };
    // "leading" and "left" mean the same edge, as do "trailing" and "right". A word that is not
    // known, such as "sideways", gives the right edge and no error.
    for (const auto& c : {EdgeWord{"leading", kEdgeLeft}, EdgeWord{"left", kEdgeLeft}, EdgeWord{"trailing", kEdgeRight},
                          EdgeWord{"right", kEdgeRight}, EdgeWord{"sideways", kEdgeRight}, EdgeWord{"top", kEdgeTop},
                          EdgeWord{"bottom", kEdgeBottom}}) {
        EXPECT_EQ(edge_code(aside_edge_from_word(c.word)), c.edge) << c.word;
    }

    auto aside = start_app("app.aside");
    ASSERT_TRUE(aside);
    // A started app has no status until it has a place in the graph; it answers just like an app
    // that was never started.
    EXPECT_FALSE(ovapp_surface_status("app.aside")) << "never placed";
    EXPECT_FALSE(ovapp_surface_status("app.nobody"));

    // An empty window: the shell's main goes in first, then the aside.
    {
        std::lock_guard lock(state().graph_mutex);
        // Publications keep counting from where they were.
        SurfaceGraph empty;
        // The new graph would otherwise start its own count, and the check that the revision rises
        // by exactly one would have nothing to compare with.
        empty.presentation_revision = state().graph.presentation_revision;
        state().graph = std::move(empty);
    }
    EXPECT_EQ(default_aside_edge(*app_), kEdgeRight);
    const auto revision = held_surface_presentation()->revision;
    place_ovapp_aside(*app_, " app.aside ", "leading");
    // Two surfaces go into the empty graph, the app's main and the aside, but the window hears of
    // them in a single publication.
    EXPECT_EQ(held_surface_presentation()->revision, revision + 1) << "published once";
    EXPECT_EQ(layout(), "main[app.surf*] asides[app.aside@0] focus=app.aside");

    {
        auto locked = aside->lock_instance_state();
        // Role and surface id are filled in by hand for an app that was only placed, never opened
        // as an aside. The spaces around the id show that it is trimmed when read.
        locked->role_lock = SurfaceRole::Aside;
        locked->options.surface_id = "  app.aside ";
    }
    EXPECT_EQ(ovapp_current_surface_id(*aside), "app.aside");
    EXPECT_EQ(ovapp_surface_status("app.aside"), (OvAppSurfaceStatus{"app.aside", 1, 1, 3}));
    EXPECT_EQ(ovapp_surface_status(kSurfApp), (OvAppSurfaceStatus{std::string(kSurfApp), 0, 1, 0}));
    EXPECT_TRUE(is_ovapp_opened(kSurfApp));
    // The aside is placed and even has the focus, but its session was never opened; a place in the
    // graph alone does not make an app count as opened.
    EXPECT_FALSE(is_ovapp_opened("app.aside"));

    // Text that is not a UUID is refused with the same message as a blank one, so the message
    // alone does not tell the two apart.
    for (const auto* text : {"   ", "not-a-uuid"}) {
        EXPECT_EQ(dispose_page_instance_by_id(text, LifecycleReason::Programmatic).error(),
                  OvAppError::invalid_parameter("page instance id must not be empty"));
    }
    EXPECT_EQ(active_page_instance(*aside).error(), OvAppError::resource_not_found("active page"));
    EXPECT_EQ(set_ovapp_foreground("app.nobody", false, 0, true).error(), OvAppError::resource_not_found("app.nobody"));

    EXPECT_EQ(resolve_builtin_ovapp("app.unregistered").error(),
              OvAppError::resource_not_found("builtin ovapp source not registered: app.unregistered"));
    auto running = resolve_builtin_ovapp(kSurfApp);
    ASSERT_TRUE(running);
    // The app has no registered built-in source either, so the lookup must find the running
    // instance before it asks for one.
    EXPECT_EQ(*running, app_) << "a running instance is taken as it is";
}

}  // namespace
