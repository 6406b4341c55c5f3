#include "orvane/windows/testing/fake_backend.h"

#include <orvane/windows/chrome.h>
#include <orvane/windows/contract_registries.h>
#include <orvane/windows/host_reply.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::windows {
namespace {

using testing::fake_backend;

// Registries are process-wide, so each test uses ids of its own.

TEST(CloseHandlers, SecondRegistrationReplacesAndReleasesTheFirst) {
    int first_runs = 0;
    int second_runs = 0;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> first_state = captured;
    register_surface_close_handler("close.replace", [captured = std::move(captured), &first_runs] { ++first_runs; });
    register_surface_close_handler("close.replace", [&second_runs] { ++second_runs; });
    EXPECT_TRUE(first_state.expired());

    auto handler = surface_close_handler("close.replace");
    ASSERT_NE(handler, nullptr);
    (*handler)();
    EXPECT_EQ(first_runs, 0);
    EXPECT_EQ(second_runs, 1);
    EXPECT_EQ(surface_close_handler("close.unknown"), nullptr);
}

struct ShellSurfaceRecord {
    std::string title;
};
struct OtherRecord {};

TEST(SurfaceState, ReaderOfAnotherTypeSeesAbsence) {
    register_surface_state_object("state.typed", std::make_shared<ShellSurfaceRecord>(ShellSurfaceRecord{"Mail"}));
    auto found = lookup_surface_state_object("state.typed");
    ASSERT_TRUE(found.has_value());
    ASSERT_NE(found->as<ShellSurfaceRecord>(), nullptr);
    EXPECT_EQ(found->as<ShellSurfaceRecord>()->title, "Mail");
    EXPECT_EQ(found->as<OtherRecord>(), nullptr);
    EXPECT_FALSE(lookup_surface_state_object("state.never").has_value());
}

TEST(SurfaceState, RegistrationRefreshesLayoutAfterReleasingTheLock) {
    auto& fake = fake_backend();
    fake.take_calls();
    register_surface_state_object("state.refresh", std::make_shared<int>(5));
    // The fake's refresh looks the registry up; it would deadlock under the lock.
    EXPECT_EQ(fake.take_calls(), std::vector<std::string>{"layout_surface_window state.refresh found"});
}

TEST(WindowRemoval, RemovesTheKeyFromTheThreeKeyedRegistries) {
    const std::string key = "app.gone:index";
    register_surface_close_handler(key, [] {});
    register_chrome_event_handler(key, [](ChromeEvent) {});
    register_surface_state_object(key, std::make_shared<int>(1));
    register_surface_close_handler("app.stays:index", [] {});

    remove_host_window_key(key);
    EXPECT_EQ(surface_close_handler(key), nullptr);
    EXPECT_FALSE(lookup_surface_state_object(key).has_value());
    {
        auto handlers = chrome_event_handlers();
        EXPECT_EQ(handlers->find(key), handlers->end());
    }
    EXPECT_NE(surface_close_handler("app.stays:index"), nullptr);
}

TEST(ChromeEventHandlers, DispatchClonesThenCallsOutsideTheLock) {
    std::vector<std::string> seen;
    register_chrome_event_handler("app.chrome:index", [&seen](ChromeEvent event) {
        // Registering from inside the handler proves the registry is not locked.
        register_chrome_event_handler("app.chrome:other", [](ChromeEvent) {});
        seen.push_back(event.name);
    });
    std::shared_ptr<const ChromeEventHandler> handler;
    {
        auto handlers = chrome_event_handlers();
        auto it = handlers->find(std::string_view("app.chrome:index"));
        ASSERT_NE(it, handlers->end());
        handler = it->second;
    }
    (*handler)(ChromeEvent{.name = "tabbar.click"});
    EXPECT_EQ(seen, std::vector<std::string>{"tabbar.click"});
}

TEST(PanelRegistries, AsidePanelEntriesEdgesAndPresence) {
    EXPECT_TRUE(panel_entries("panel.never").empty());
    const std::vector<PanelEntry> entries = {{"ov.browser", "Browser", 1}, {"ov.notes", "Notes", 256}};
    set_aside_panel_entries(entries);
    EXPECT_EQ(panel_entries(kAsidePanelSurfaceId), entries);
    set_aside_panel_entries({});
    EXPECT_TRUE(panel_entries(kAsidePanelSurfaceId).empty());

    using Edges = std::vector<std::pair<std::string, std::uint8_t>>;
    set_aside_panel_edge(2);
    EXPECT_EQ(panel_edges(), (Edges{{"ov.aside-panel", 2}}));
    set_aside_panel_edge(0);
    EXPECT_EQ(panel_edges(), (Edges{{"ov.aside-panel", 0}}));
    set_aside_panel_edge(kNoEdge);
    EXPECT_TRUE(panel_edges().empty());
    set_aside_panel_edge(3);
    set_aside_panel_edge(9);  // not an edge: removes too, never stored
    EXPECT_TRUE(panel_edges().empty());

    EXPECT_FALSE(contract_id_set_contains("panel.never"));
    set_aside_panel_present(true);
    EXPECT_TRUE(contract_id_set_contains(kAsidePanelSurfaceId));
    set_aside_panel_present(false);
    EXPECT_FALSE(contract_id_set_contains(kAsidePanelSurfaceId));
}

TEST(PanelRegistries, TabsAndHeadersAreCopiedInAndOut) {
    EXPECT_FALSE(panel_tabs("tabs.x").has_value());
    PanelTabs tabs{{{1, "Inbox"}, {2, "Sent"}}, {0, 1, 28, -4, 7}};
    set_panel_tabs("tabs.x", tabs);
    tabs.tabs.clear();  // the registry kept its own copy
    auto stored = panel_tabs("tabs.x");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->tabs.size(), 2u);
    EXPECT_EQ(stored->values[3], -4);
    remove_panel_tabs("tabs.x");
    EXPECT_FALSE(panel_tabs("tabs.x").has_value());

    set_panel_header("header.x", PanelHeader{"Notes", {1, 0, 1}});
    set_panel_header("header.x", PanelHeader{"Notes 2", {0, 1, 0}});
    EXPECT_EQ(panel_header("header.x"), (PanelHeader{"Notes 2", {0, 1, 0}}));
    remove_panel_header("header.x");
    EXPECT_FALSE(panel_header("header.x").has_value());
}

TEST(SingleObjectSlots, InstallingReplacesAndReleasesThePrevious) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> first_state = captured;
    install_visibility_handler([captured = std::move(captured)](std::string_view, bool) {});
    std::vector<std::pair<std::string, bool>> seen;
    install_visibility_handler([&seen](std::string_view webtag, bool visible) { seen.emplace_back(webtag, visible); });
    EXPECT_TRUE(first_state.expired());

    std::shared_ptr<const VisibilityHandler> handler = *visibility_handler_slot();
    ASSERT_NE(handler, nullptr);
    (*handler)("app.x:index", true);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"app.x:index", true}}));

    auto ops = std::make_shared<const ChromePanelOps>();
    install_chrome_panel_ops(ops);
    EXPECT_EQ(installed_chrome_panel_ops(), ops);
    auto newer = std::make_shared<const ChromePanelOps>();
    install_chrome_panel_ops(newer);
    EXPECT_EQ(installed_chrome_panel_ops(), newer);
}

struct CrKeyHandler : SurfaceKeyHandler {
    bool handle_key(const KeyEvent&) override { return true; }
};

TEST(KeyHandlers, KeptUntilReplacedOrRemoved) {
    for (const char* id : {"ov.aside-panel", "ov.terminal", ""}) EXPECT_EQ(surface_key_handler(id), nullptr);
    auto first = std::make_shared<CrKeyHandler>();
    auto second = std::make_shared<CrKeyHandler>();
    register_surface_key_handler("ov.terminal", first);
    EXPECT_EQ(surface_key_handler("ov.terminal"), first);
    register_surface_key_handler("ov.terminal", second);
    EXPECT_EQ(surface_key_handler("ov.terminal"), second);
    register_surface_key_handler("ov.terminal", nullptr);
    EXPECT_EQ(surface_key_handler("ov.terminal"), nullptr);
    register_surface_key_handler("ov.terminal", first);
    remove_host_window_key("ov.terminal");
    EXPECT_EQ(surface_key_handler("ov.terminal"), nullptr) << "a retired key loses its handler";
}

TEST(HostWindowListeners, KeptInTheOrderAdded) {
    std::vector<int> order;
    add_host_window_listener([&order](WindowHandle) { order.push_back(1); });
    add_host_window_listener([&order](WindowHandle w) { order.push_back(static_cast<int>(w)); });
    HostWindowListenerList copy = *host_window_listeners();
    for (const auto& listener : copy) (*listener)(WindowHandle{2});
    // Other tests in this process may have added listeners before; ours are last.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(std::vector<int>(order.end() - 2, order.end()), (std::vector<int>{1, 2}));
}

TEST(HostReply, CompletesOnceThenReleasesResults) {
    std::vector<std::string> answers;
    HostReply<std::shared_ptr<std::string>> reply([&answers](HostReplyResult<std::shared_ptr<std::string>> r) {
        answers.push_back(r ? **r : platform::to_string(r.error()));
    });
    complete_host_reply(reply, std::make_shared<std::string>("done"));
    EXPECT_TRUE(reply.empty());

    auto late = std::make_shared<std::string>("late");
    std::weak_ptr<std::string> late_watch = late;
    complete_host_reply(reply, std::move(late));
    EXPECT_TRUE(late_watch.expired());
    EXPECT_EQ(answers, std::vector<std::string>{"done"});

    HostReply<int> failing([&answers](HostReplyResult<int> r) { answers.push_back(platform::debug_string(r.error())); });
    complete_host_reply(failing, HostReplyResult<int>(std::unexpected(platform::PlatformError::callback_dropped())));
    EXPECT_EQ(answers.back(), "CallbackDropped");
}

TEST(ChromeEvent, WithPayloadReplacesThePayloadKeepingMemberOrder) {
    ChromeEvent event{.name = "aside-panel.tab.click"};
    EXPECT_FALSE(event.payload.has_value());
    event = chrome_event_with_payload(std::move(event), {{"old", 1}});
    nlohmann::ordered_json payload;
    payload["panel_id"] = "ov.aside-panel";
    payload["surface_id"] = "ov.notes";
    event = chrome_event_with_payload(std::move(event), payload);
    EXPECT_EQ(event.name, "aside-panel.tab.click");
    EXPECT_EQ(event.payload->dump(), R"({"panel_id":"ov.aside-panel","surface_id":"ov.notes"})");
}

TEST(Registries, ConcurrentWritersAndReaders) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string id = "concurrent." + std::to_string(t % 2);
            for (int i = 0; i < 500; ++i) {
                register_surface_close_handler(id, [] {});
                if (auto h = surface_close_handler(id)) (*h)();
                set_panel_tabs(id, PanelTabs{{{static_cast<std::uint64_t>(i), "t"}}, {}});
                (void)panel_tabs(id);
                set_aside_panel_edge(static_cast<std::uint8_t>(i % 5));
                (void)panel_edges();
            }
        });
    }
}

}  // namespace
}  // namespace orvane::windows
