// Tab web views over the recording engine: what each tab's web view is made
// with, how its startup loads the tab's addresses, close and teardown, the
// commands on a tab's web view and the browser-wide user agent.
#include "orvane/browser/tab_webview.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/file_chooser.h"
#include "orvane/browser/tab_commands.h"
#include "orvane/browser/tabs.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "app_bus_events.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/engine.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "eventually.h"
#include "tab_webview_fixture.h"

namespace orvane::browser {
namespace {

using webview::RecordingEngine;
using webview::WebViewCommandKind;
using Kind = webview::WebViewCommandKind;

// What the tab's page last showed (its pending address aside).
std::optional<std::string> url_of(std::string_view tab) {
    // Empty both for an unknown tab and for a tab that has loaded nothing yet, so a caller that
    // needs to tell them apart must ask tab_info_by_id itself.
    auto info = tab_info_by_id(tab);
    return info ? info->current_url : std::nullopt;
}

// Adds a record of the LoadUrl commands and a gate that can hold their answers back, which lets a
// test act while a tab is still starting.
class TabWebViews : public testing::TabWebViewTest {
protected:
    // Opens a tab and waits until its startup task is over.
    std::string open_started(std::string_view url, TabOptions options = {}) {
        // Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. A
        // failed open gives an empty id, which callers can check. The error is read only on
        // failure, as a successful result has none.
        auto tab = open_tab(url, options);
        EXPECT_TRUE(tab) << (tab ? "" : tab.error().to_string());
        if (!tab) return {};
        // The tab's address is recorded once its first load has succeeded, so its presence marks
        // the end of startup. After a timeout the id is still returned, with the failure noted.
        EXPECT_TRUE(testing::eventually([&] { return url_of(*tab).has_value(); })) << url;
        return *tab;
    }
    // Returns a copy made under the lock, in the order in which the commands arrived, so the
    // caller can compare it while further loads come in.
    std::vector<std::string> loaded_urls(std::string_view tag) {
        std::lock_guard lock(seen_mutex);
        std::vector<std::string> out;
        for (const auto& [t, url] : seen_loads)
            if (t == tag) out.push_back(url);
        return out;
    }
    // Records the address of every LoadUrl and answers it; while the gate is
    // shut the answer waits.
    void record_loads() {
        // Captures the fixture, so the recorded loads and the gate have to outlive the last
        // LoadUrl command.
        engine->set_responder(Kind::LoadUrl, [this](webview::WebViewCommand& command) {
            auto& load = std::get<webview::command::LoadUrl>(command);
            std::unique_lock lock(seen_mutex);
            seen_loads.emplace_back(current_webtag(), load.url);
            // Waiting gives up the mutex, so loaded_urls() can see this load and set_gate() can
            // open the gate meanwhile. The time limit keeps a test that never opens it from
            // hanging for good; the load is then answered anyway.
            gate_changed.wait_for(lock, ostrel::testing::kWaitLimit, [this] { return gate_open; });
            // Released before the answer, so that whatever the reply sets going does not run under
            // this mutex.
            lock.unlock();
            load.reply.send(webview::UnitResult{});
        });
    }
    void set_gate(bool open) {
        {
            // The flag changes under the mutex that the waiting responder holds while testing it,
            // so the notification cannot fall between its test and its sleep.
            std::lock_guard lock(seen_mutex);
            gate_open = open;
        }
        gate_changed.notify_all();
    }
    std::vector<std::pair<std::string, std::string>> bus_events() { return test::take_bus_events(receiver_); }
    // The responder does not know its web view; the engine's last record does.
    std::string current_webtag() const {
        // Relies on commands going out one at a time: the last record is then the command being
        // answered. With no record yet the tag is empty.
        const auto records = engine->records();
        return records.empty() ? std::string() : records.back().webtag;
    }

    // Guards both gate_open and seen_loads, which are touched by the test's thread and by the
    // engine's responder.
    std::mutex seen_mutex;
    std::condition_variable gate_changed;
    // Open by default, so recorded loads are answered at once unless a test shuts it.
    bool gate_open = true;
    std::vector<std::pair<std::string, std::string>> seen_loads;
};

TEST_F(TabWebViews, EachTabGetsABrowserWebViewUnderItsWebtagAndLoadsItsAddress) {
    TabOptions ephemeral;
    ephemeral.ephemeral = true;
    const auto tab = open_started("https://example.com/a");
    const auto private_tab = open_started("https://example.com/p", ephemeral);
    ASSERT_FALSE(tab.empty());

    // The webtag joins app id, page path and session id, so the same tab id in a later session of
    // the browser app gets a different tag.
    EXPECT_EQ(webtag_of(tab), fmt::format("app.orvane.browser:/tabs/{}#{}", tab, browser_app->session_id()));
    // Blanks around a tab id are ignored by the lookup.
    auto view = find_tab_webview(" " + tab + " ");
    ASSERT_TRUE(view);
    const auto& options = (*view)->options();
    EXPECT_EQ(options.profile, webview::WebViewProfile::BrowserRelaxed);
    EXPECT_EQ(options.data_mode, webview::WebViewDataMode::ProfileDefault);
    // Checks only that the handlers are present; what they do is left to other tests.
    EXPECT_TRUE(options.has_navigation_handler && options.has_new_window_handler && options.has_download_handler &&
                options.has_file_chooser_handler && options.has_delegate);
    auto private_view = find_tab_webview(private_tab);
    ASSERT_TRUE(private_view);
    EXPECT_EQ((*private_view)->options().data_mode, webview::WebViewDataMode::Ephemeral);

    EXPECT_EQ(url_of(tab), std::optional<std::string>("https://example.com/a"));
    // The error repeats the id as the caller wrote it, capitals included.
    EXPECT_EQ(find_tab_webview("tab.x").error().to_string(), "browser tab not found: tab.x");
    EXPECT_EQ(tab_current_url("Tab-Unknown").error().to_string(), "browser tab not found: Tab-Unknown");
    // The comparison is exact: two states count as ready, and a capital letter is enough to be
    // refused.
    EXPECT_TRUE(is_document_ready_state("complete") && is_document_ready_state("interactive"));
    EXPECT_FALSE(is_document_ready_state("loading") || is_document_ready_state("Complete"));
}

// A page's file input reaches the dialog through the tab's chooser; the web
// view gets paths only: file:// URLs decoded, other URLs left out.
TEST_F(TabWebViews, AFileInputIsAnsweredWithThePathsTheDialogChose) {
    const auto tab = open_started("https://example.com/form");
    auto view = find_tab_webview(tab);
    ASSERT_TRUE(view);
    std::vector<platform::FileDialogRequest> asked;
    // The hook reads this variable when it is called, so assigning to it changes the answer of the
    // next dialog. The three entries are an encoded file URL, a plain path and a URL of another
    // scheme.
    FileDialogOutcome next = std::optional(std::vector<std::string>{"file:///home/u/a%20b.txt", "/home/u/c.txt",
                                                                     "content://x/1"});
    // The hook refers to locals of this test, so it has to be removed again before they go away.
    set_file_dialog_hook([&](platform::FileDialogRequest request, FileDialogDone done) {
        asked.push_back(std::move(request));
        done(next);
    });
    // Plays the engine's part: raises the chooser event on the tab's web view and blocks until the
    // page's answer is there.
    const auto choose = [&](webview::FileChooserRequest request) {
        std::promise<webview::FileChooserResult> answered;
        auto result = answered.get_future();
        // A promise can only be moved; behind a shared pointer the callback that holds it becomes
        // copyable. The future was taken before the move and stays tied to the same result.
        auto shared = std::make_shared<std::promise<webview::FileChooserResult>>(std::move(answered));
        const auto reply = RecordingEngine::inject_and_wait(
            webtag_of(tab), (*view)->native_identity(),
            webview::EngineFileChooserOpened{std::move(request),
                                             [shared](webview::FileChooserResult r) { shared->set_value(std::move(r)); }});
        EXPECT_TRUE(reply.handled);
        return result.get();
    };
    // The first flag of the request asks for several files and shows up as Multiple below; the
    // second asks for a folder.
    auto chosen = choose({{".txt"}, "https://example.com/form", true, false, false});
    ASSERT_EQ(chosen.kind, webview::FileChooserResult::Kind::Selected);
    EXPECT_EQ(chosen.entries, (std::vector<webview::ChosenFile>{{"/home/u/a b.txt", std::nullopt},
                                                                {"/home/u/c.txt", std::nullopt}}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, platform::FileDialogMode::Multiple);

    // With its sole entry dropped, nothing is left, and an empty choice is reported as Cancelled
    // and not as Selected with no files.
    next = std::optional(std::vector<std::string>{"content://x/1"});
    EXPECT_EQ(choose({{}, std::nullopt, false, true, false}).kind, webview::FileChooserResult::Kind::Cancelled)
        << "nothing a file input can take";
    EXPECT_EQ(asked.back().mode, platform::FileDialogMode::Folder);
    set_file_dialog_hook(nullptr);
}

TEST_F(TabWebViews, AFailedWebViewStartRemovesTheTabAndSaysWhy) {
    log::testing::LogCapture log;
    // Set before the tab is opened, because creation begins in the background as soon as open_tab
    // is called.
    engine->set_create_rule({RecordingEngine::Action::Fail, {}, webview::WebViewError::web_view("no display")});
    auto tab = open_tab("https://example.com/");
    ASSERT_TRUE(tab) << "the web view's creation is not waited for";
    EXPECT_TRUE(log.wait_for(
        fmt::format("[InternalBrowser] Failed to create webview for tab {}: WebView error: no display", *tab)));
    // Polled for separately, since the log line and the removal from the tab table need not happen
    // together.
    EXPECT_TRUE(testing::eventually([&] { return !tab_info_by_id(*tab); }));
}

TEST_F(TabWebViews, StartupAttachesTheNewTabPageOrFallsBackToABlankPage) {
    log::testing::LogCapture log;
    // In place before the first open, so that the fallback load is recorded too.
    record_loads();
    // Without the page side internal documents are refused.
    auto blank = open_tab("");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(log.wait_for(fmt::format("[InternalBrowser] Failed to load startup page for tab {}: Unsupported "
                                         "operation: browser tab documents are not available",
                                         *blank)));
    // The tab survives the refusal: its web view gets a blank page through an ordinary load.
    EXPECT_TRUE(testing::eventually([&] { return loaded_urls(webtag_of(*blank)) == std::vector<std::string>{"about:blank"}; }));
    // Neither the refused address nor the fallback counts as something the tab has shown.
    EXPECT_EQ(url_of(*blank), std::optional<std::string>()) << "the failed page is not recorded";

    std::vector<std::string> documents;
    // The loader is called by a tab's startup while the test goes on, so the list needs a lock of
    // its own.
    std::mutex documents_mutex;
    ASSERT_TRUE(set_tab_document_loader([&](const TabDocumentLoad& load) -> std::expected<void, ovapp::OvAppError> {
        std::lock_guard lock(documents_mutex);
        documents.push_back(load.tab_id + " " + load.url);
        return {};
    }));
    auto fresh = open_tab("");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(testing::eventually([&] { return url_of(*fresh) == std::optional<std::string>("orvane://newtab"); }));
    // An internal address in capitals goes through the page side too, never the load command.
    ASSERT_TRUE(register_internal_browser_route("settings", "pages/settings"));
    auto settings = open_tab("ORVANE://settings/x");
    ASSERT_TRUE(settings);
    // Once the address is recorded the loader has returned, so the list read below is complete.
    EXPECT_TRUE(testing::eventually([&] { return url_of(*settings).has_value(); }));
    std::lock_guard lock(documents_mutex);
    // The loader gets the address as it was typed: only the choice of path ignores case, the text
    // is not rewritten.
    EXPECT_EQ(documents, (std::vector<std::string>{*fresh + " orvane://newtab", *settings + " ORVANE://settings/x"}));
    // Uses a different mutex from the one held here, so the call cannot lock the same one twice.
    EXPECT_TRUE(loaded_urls(webtag_of(*settings)).empty());
}

TEST_F(TabWebViews, AReopenDuringStartupIsLoadedAfterTheFirstAddress) {
    record_loads();
    // Shut before the open, so the first load is certain to be still unanswered when the reopens
    // come.
    set_gate(false);
    auto tab = open_tab("https://example.com/first");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(testing::eventually([&] { return loaded_urls(webtag_of(*tab)).size() == 1; }));
    // While the first load runs: the same address (blanks aside), then a newer one.
    TabOptions same;
    // Naming an existing tab makes open_tab reuse it and not create another.
    same.tab_id = *tab;
    ASSERT_TRUE(open_tab(" https://example.com/first ", same));
    ASSERT_TRUE(open_tab("https://example.com/second", same));
    set_gate(true);
    ASSERT_TRUE(testing::eventually([&] { return url_of(*tab) == std::optional<std::string>("https://example.com/second"); }));
    // Three opens, two loads: the repeat of the address already being loaded is dropped, and the
    // newer one waits until the first is answered.
    EXPECT_EQ(loaded_urls(webtag_of(*tab)),
              (std::vector<std::string>{"https://example.com/first", "https://example.com/second"}));

    // Once started, an open goes straight to the web view.
    ASSERT_TRUE(open_tab("https://example.com/third", same));
    // Read without polling: after startup open_tab sends the load itself and returns when it has
    // been answered.
    EXPECT_EQ(loaded_urls(webtag_of(*tab)).back(), "https://example.com/third");
    EXPECT_EQ(url_of(*tab), std::optional<std::string>("https://example.com/third"));
}

TEST_F(TabWebViews, ClosingTearsTheWebViewDownAndTellsTheOwner) {
    auto owner = start_app("app.owner");
    ASSERT_TRUE(ovapp::ensure_app_worker(owner));
    auto owned = open_owned_browser_tab("https://example.com/owned", "app.owner", owner->session_id());
    // Two checks in one: the call succeeded, and it really returned a tab id.
    ASSERT_TRUE(owned && *owned);
    const auto tab = **owned;
    ASSERT_TRUE(testing::eventually([&] { return url_of(tab).has_value(); }));
    // Kept for the checks after the close, when the web view can no longer be found to ask.
    const auto tag = webtag_of(tab);
    ASSERT_TRUE(webview::find_webview(tag));
    // Empties the bus of whatever starting the apps and the tab produced, so the comparison below
    // sees the close alone.
    while (receiver_.try_receive()) {
    }
    // The tab's page in the browser app, as the page side makes it.
    auto page = std::make_shared<ovapp::PageInstance>(
        std::string(kBrowserAppId), tab_page_path(tab), "inst-" + tab, tag, "token", ovapp::PageBuildOptions{},
        browser_app, std::vector<std::shared_ptr<const std::string>>{}, nullptr, ovapp::PageState{});
    ASSERT_TRUE(ovapp::push_page_instance(*browser_app, page));
    // Shows that the page is registered, without which its absence after the close would prove
    // nothing.
    ASSERT_EQ(ovapp::find_page_instance_by_path(*browser_app, tab_page_path(tab)), page);

    std::string upper = tab;
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string as_passed = "  " + upper + " ";
    // Id lookup ignores both case and surrounding blanks, so this still names the open tab.
    ASSERT_TRUE(close_tab(as_passed, "user"));
    // The web view is out of the registry as soon as close_tab returns; the engine finishes its
    // part later, which is why the count below is waited for.
    EXPECT_FALSE(webview::find_webview(tag));
    EXPECT_FALSE(ovapp::find_page_instance_by_path(*browser_app, tab_page_path(tab))) << "the tab's page went with it";
    EXPECT_TRUE(engine->wait_until([&](const auto&) { return engine->finish_close_count(tag) == 1; },
                                   ostrel::testing::kWaitLimit));
    // The event carries the id as it was passed to close_tab, blanks and capitals included, not
    // the tab's stored id.
    EXPECT_EQ(bus_events(), (std::vector<std::pair<std::string, std::string>>{
                          {"__orvaneBrowserTabClosed", fmt::format(R"({{"id":"{}","reason":"user"}})", as_passed)}}));

    // A tab without owner tells nobody.
    ASSERT_TRUE(close_tab(open_started("https://example.com/plain"), "user"));
    EXPECT_TRUE(bus_events().empty());
}

TEST_F(TabWebViews, ReloadRendersInternalAddressesAnewAndReloadsWebPages) {
    std::vector<std::string> documents;
    ASSERT_TRUE(set_tab_document_loader([&](const TabDocumentLoad& load) -> std::expected<void, ovapp::OvAppError> {
        documents.push_back(load.url);
        return {};
    }));
    const auto web = open_started("https://example.com/");
    ASSERT_TRUE(reload_tab(web));
    // An ordinary page goes through the engine's own reload, as do back and forward, each exactly
    // once.
    EXPECT_EQ(engine->command_count(webtag_of(web), Kind::Reload), 1u);
    ASSERT_TRUE(tab_go_back(web));
    ASSERT_TRUE(tab_go_forward(web));
    EXPECT_EQ(engine->command_count(webtag_of(web), Kind::GoBack), 1u);
    EXPECT_EQ(engine->command_count(webtag_of(web), Kind::GoForward), 1u);

    const auto internal = open_started("");
    // Drops the load made by startup, so the list then holds only what the reload asks for.
    documents.clear();
    ASSERT_TRUE(reload_tab(internal));
    // The page side renders the address again; the engine's reload is not used, as the zero below
    // confirms.
    EXPECT_EQ(documents, std::vector<std::string>{"orvane://newtab"});
    EXPECT_EQ(engine->command_count(webtag_of(internal), Kind::Reload), 0u);

    // A web view that is gone is not made again by a reload.
    auto view = find_tab_webview(web);
    ASSERT_TRUE(view);
    // Removes the web view only. The tab stays in the table, which separates a tab that is unknown
    // from a tab without a web view.
    webview::destroy_webview(webtag_of(web), *view);
    const std::pair<std::string, std::string> failures[] = {
        {"Tab-Missing", "browser tab not found: Tab-Missing"},
        {web, fmt::format("native input error: browser webview not found: {} not found", webtag_of(web))},
    };
    // Both calls fail, but with different texts: the unknown tab is named by its id, the missing
    // web view by its webtag.
    for (const auto& [text, error] : failures) EXPECT_EQ(reload_tab(text).error().to_string(), error) << text;
    // Going back reports the same missing web view in its own words, with the tab id.
    EXPECT_EQ(tab_go_back(web).error().to_string(), "browser tab webview not found: " + web);
    EXPECT_FALSE(webview::find_webview(webtag_of(web)));
}

// The user agent over three web views, of which the second refuses the new value.
TEST_F(TabWebViews, AUserAgentReachesEveryWebViewOrNone) {
    std::vector<std::string> tabs;
    for (int i = 0; i < 3; ++i) tabs.push_back(open_started(fmt::format("https://example.com/{}", i)));
    // Gives the rollback a stored value to return to; it is set before the responder, so it does
    // not show up in the recorded list.
    ASSERT_TRUE(set_tab_user_agent("Old/1"));

    std::mutex mutex;
    std::vector<std::string> sets;
    // A key pairs web view and value, so a web view can refuse the new agent and still take the
    // old one back.
    std::set<std::string> refuse;  // "webtag value" pairs that fail
    bool state_answered = true;
    // Sees every user agent command, notes it and decides by its key whether it fails. A command
    // that clears the agent is noted with "-" as its value.
    engine->set_responder(Kind::SetUserAgent, [&](webview::WebViewCommand& command) {
        auto& set = std::get<webview::command::SetUserAgent>(command);
        // A UI-thread reader of the tab table answers at once meanwhile.
        const bool read = tab_info_by_id(tabs[0]).has_value();
        const auto key = fmt::format("{} {}", current_webtag(), set.user_agent.value_or("-"));
        bool fail = false;
        {
            std::lock_guard lock(mutex);
            // Once a read has failed the flag stays false, so one check after the first round
            // covers every command in it. The read happens inside a command, so it would fail to
            // answer if the table were locked while commands are out.
            state_answered = state_answered && read;
            sets.push_back(key);
            fail = refuse.contains(key);
        }
        if (fail) webview::reply_with_error(command, webview::WebViewError::web_view("refused"));
        else set.reply.send(webview::UnitResult{});
    });
    const auto tag = [&](int i) { return webtag_of(tabs[i]); };
    // Only the second web view refuses, so there is one already changed before it and one not yet
    // reached after it.
    refuse = {tag(1) + " New/1"};
    auto refused = set_tab_user_agent("New/1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, BrowserErrorKind::WebView);
    EXPECT_EQ(refused.error().to_string(), "WebView error: refused");
    // The commands show the whole path: the first takes New/1, the second refuses, then the old
    // value is sent back in reverse order, starting with the web view that refused.
    EXPECT_EQ(sets, (std::vector<std::string>{tag(0) + " New/1", tag(1) + " New/1", tag(1) + " Old/1",
                                              tag(0) + " Old/1"}))
        << "the third is never touched";
    // The stored agent moves only after every web view has accepted, so a failure leaves the old
    // one for tabs opened later.
    EXPECT_EQ(browser_user_agent(), "Old/1");
    EXPECT_TRUE(state_answered);

    // Setting back fails too: both failures are named.
    sets.clear();
    // Now the second refuses the new value and the first refuses the old one on the way back. The
    // error names the second tab for the failed change and the first for the failed rollback.
    refuse = {tag(1) + " New/1", tag(0) + " Old/1"};
    EXPECT_EQ(set_tab_user_agent("New/1").error().to_string(),
              fmt::format("native input error: failed to set browser user agent for {}: WebView error: refused; "
                          "rollback failed for {}: WebView error: refused",
                          tabs[1], tabs[0]));
    EXPECT_EQ(browser_user_agent(), "Old/1");

    // Refused values change nothing; the UI thread may not send the commands at all.
    sets.clear();
    // With no refusals left, an error below can only come from a check made before any command is
    // sent.
    refuse.clear();
    // A blank value and one with a line break are refused with the same kind as a web view's own
    // failure.
    EXPECT_EQ(set_tab_user_agent("  ").error().kind, BrowserErrorKind::WebView);
    EXPECT_EQ(set_tab_user_agent("a\nb").error().kind, BrowserErrorKind::WebView);
    // Runs the call on the UI thread, where it must return an error instead of sending commands
    // and waiting for them.
    EXPECT_EQ(webview::testing::on_ui([] { return set_tab_user_agent("UI/1").error().kind; }),
              BrowserErrorKind::WebView);
    EXPECT_TRUE(sets.empty());

    // A new tab starts with the stored agent; clearing reaches every web view.
    ASSERT_TRUE(set_tab_user_agent("New/2"));
    // Opened after the change, so it can have got the value only from the stored agent while it
    // was being created.
    const auto later = open_started("https://example.com/later");
    {
        std::lock_guard lock(mutex);
        // The count is used as a truth value: at least one such command is enough.
        EXPECT_TRUE(std::ranges::count(sets, webtag_of(later) + " New/2"));
    }
    sets.clear();
    ASSERT_TRUE(set_tab_user_agent(std::nullopt));
    // Three tabs from the start and the later one make four commands, one for each open web view.
    EXPECT_EQ(sets.size(), 4u);
    // Clearing is kept as no value at all, so tabs opened from now on have no stored agent to
    // apply.
    EXPECT_EQ(browser_user_agent(), std::nullopt);
}

}  // namespace
}  // namespace orvane::browser
