// A trusted internal page on a real headless browser: the bundled settings
// page is built into a control document, loaded with a trusted-load intent,
// committed as that intent's document, and the shipped bridge runtime's hello
// binds the tab's slot; once answered, the page's console line passes the bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <ostrel/testing/source_dir.h>

#include "orvane/webview/testing/chromium_fixture.h"
#include "orvane/browser/document_session.h"
#include "orvane/browser/engine_trusted_load.h"
#include "orvane/browser/tab_bridge.h"
#include "orvane/browser/tab_delegate.h"
#include "orvane/browser/tab_documents.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/webview/limits.h"

namespace orvane::browser {
namespace {

using namespace orvane::webview::testing;

// The path is resolved against source_dir() and read in binary mode, so the bytes reach the page
// unchanged. A file that cannot be opened gives an empty string rather than an error, which would
// show up later as a page that does not bind.
std::string source_file(const char* path) {
    std::ifstream in(ostrel::testing::source_dir() / path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
std::string settings_page() { return source_file("assets/app.orvane.browser/pages/settings/index.html"); }

// The navigation delegate's host with no page behind it: each step reports success, and
// has_webview is false, so only the document table shows what navigation did.
class NoPage : public TabDelegateHost {
public:
    void unbind_tab_page() override {}
    std::expected<void, BrowserError> page_document_started() override { return {}; }
    std::expected<void, BrowserError> page_document_finished() override { return {}; }
    bool has_webview() override { return false; }
    std::expected<void, BrowserError> run_script(std::string_view) override { return {}; }
    std::expected<void, BrowserError> load_html(const std::string&, std::string_view) override { return {}; }
    void replace_tab_document(std::string, std::string_view) override {}
    // The one call here that acts. It runs on the handle it is given, which for sessions opened by
    // BridgeSide is a QuietSession whose cancel does nothing.
    void cancel_bridge_session(const CancelHandle& session) override { session->cancel("Browser document revoked"); }
    std::string localized(std::string_view, std::string_view fallback) override { return std::string(fallback); }
};

class QuietSession : public BridgeSessionHandle {
public:
    void cancel(std::string_view) override {}
};

// The page bridge's side: a session for each accepted hello, every message
// dispatched, a hello answered as the page bridge answers it.
class BridgeSide : public TabBridgeHost {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool resolve_tab_page() override { return true; }
    // Each slot gets the same id, "work-1". The helloAck does not use it: dispatch echoes the
    // session id found in the hello itself.
    std::optional<OpenedSession> open_bridge_session(const DocumentSlot&) override {
        return OpenedSession{"work-1", std::make_shared<QuietSession>(), nullptr};
    }
    std::expected<void, BrowserError> authorize(const InboundWebMessage&, const DocumentSlot&) override { return {}; }
    bool bridge_closed() override { return false; }
    bool document_current(const DocumentSlot&) override { return true; }
    std::expected<void, ovapp::OvAppError> dispatch(const InboundWebMessage& message, const DocumentSlot&) override {
        // The probe reads only the message text, so it needs no lock.
        const auto probe = read_envelope_probe(message.text);
        {
            // The lock covers the push alone and is released before post_message. The mutex is not
            // recursive, so answering under it could deadlock if the answer led back into dispatch
            // or console on the same thread.
            std::lock_guard lock(mutex);
            dispatched.push_back(message.text);
        }
        // The view is reached through a weak pointer because the delegate given to the view holds
        // this object, and a strong pointer back could keep both alive. An expired view means the
        // hello is recorded but not answered.
        auto target = view.lock();
        // Only a hello that names a session is answered. Anything else that arrives here is still
        // kept in dispatched, which lets the test count it.
        if (probe && probe->kind == "hello" && probe->session_id && target)
            (void)target->post_message(
                fmt::format(R"({{"nonce":"control","protocol":3,"v":3,"kind":"helloAck","sessionId":"{}"}})",
                            *probe->session_id));
        return {};
    }
    // Level and text are joined by a space, so level 2 with "bridge bound" is stored as "2 bridge
    // bound", the form the test compares.
    void console(std::uint8_t level, std::string_view text) override {
        std::lock_guard lock(mutex);
        lines.push_back(fmt::format("{} {}", level, text));
    }
    // Guards dispatched and lines, which bridge callbacks fill while the test body polls them. The
    // view is not covered: it is set once, before the load starts.
    std::mutex mutex;
    std::vector<std::string> dispatched;
    std::vector<std::string> lines;
    std::weak_ptr<webview::WebViewSession> view;
};

// The tab web view's delegate: navigation to the tab's events, messages to the tab bridge.
class TabViewDelegate : public webview::PageWebViewDelegate {
public:
    TabViewDelegate(std::shared_ptr<TabNavigationDelegate> navigation, std::shared_ptr<TabBridge> bridge,
                    std::shared_ptr<BridgeSide> side)
        : navigation_(std::move(navigation)), bridge_(std::move(bridge)), side_(std::move(side)) {}
    void on_navigation_event(const webview::NavigationEvent& event) override { navigation_->on_navigation_event(event); }
    void on_trusted_document_committed(std::uint64_t view, std::uint64_t generation, std::uint64_t identity,
                                       std::uint64_t token) override {
        navigation_->on_trusted_document_committed(view, generation, identity, token);
    }
    void on_web_message(const webview::WebMessage& message) override {
        // Each message overwrites the previous outcome, so this holds the result of the latest one
        // only. The bridge's counters are what the test reads for refusals over the whole run.
        last = bridge_->handle(*side_, inbound_web_message(message));
    }
    // Atomic because the test body reads it for its failure text while web view callbacks may
    // still be writing it.
    std::atomic<std::optional<BrowserInboundRejection>> last;

private:
    std::shared_ptr<TabNavigationDelegate> navigation_;
    std::shared_ptr<TabBridge> bridge_;
    std::shared_ptr<BridgeSide> side_;
};

// The engine's side is the product's; the page side is the bundled settings page.
class EngineLoad : public EngineTrustedLoadHost {
public:
    using EngineTrustedLoadHost::EngineTrustedLoadHost;

    std::expected<std::string, ovapp::OvAppError> browser_home_page_path() override {
        return "pages/settings/index.html";
    }
    std::expected<std::optional<std::string>, ovapp::OvAppError> open_tab_page(std::string_view) override {
        return std::nullopt;
    }
    // This test runs without a host platform handle.
    bool platform_live() override { return true; }
    // The settings page is read from disk on each build and the binding is injected into its HTML.
    // That is how the page's bridge runtime gets the bootstrap it needs to say hello.
    std::expected<std::string, ovapp::OvAppError> build_control_document(
        std::string_view, const ovapp::ControlDocumentBinding& binding, const std::optional<std::string>&) override {
        return ovapp::inject_bridge_bootstrap(settings_page(), std::nullopt, binding, std::nullopt);
    }
    // The identity returned here must be the one given to the load request, the navigation
    // delegate and the tab bridge, since the table's slot is looked up by it.
    std::expected<std::uint64_t, ovapp::OvAppError> tab_webview(std::string_view, std::uint64_t) override {
        return view()->native_identity();
    }
    std::expected<void, ovapp::OvAppError> bind_tab_page(std::string_view) override { return {}; }
    bool tab_page_bound_to(std::string_view, std::uint64_t) override { return true; }
    void unbind_tab_page(std::string_view) override {}
    void cancel_bridge_session(std::string_view, const CancelHandle& session) override {
        session->cancel("Browser document revoked");
    }
};

class TrustedLoadChromium : public ChromiumTest {
protected:
    // A fixture member is destroyed after the test body's locals, so the browser outlives the
    // view, the bridge and the table.
    testing::TestBrowser browser_;
};

TEST_F(TrustedLoadChromium, AnInternalRoutePageLoadsTrustedSaysHelloAndBinds) {
    // The same generation pair goes into the delegate's configuration and the load request, so
    // both describe one and the same tab.
    const TabGeneration pair{1, 1};
    // One table is shared by the navigation delegate, the tab bridge and the load. The three do
    // not call each other here; the slot in this table is where the commit, the hello and the
    // revocation meet.
    auto table = std::make_shared<BrowserDocumentTable>();
    auto navigation = std::make_shared<TabNavigationDelegate>(
        TabDelegateConfig{"tab-e2e", "/tabs/tab-e2e", pair, false, nullptr, table}, std::make_shared<NoPage>());
    auto bridge = std::make_shared<TabBridge>(table, std::chrono::steady_clock::now());
    auto side = std::make_shared<BridgeSide>();
    auto delegate = std::make_shared<TabViewDelegate>(navigation, bridge, side);

    // The "ov" scheme serves the bridge runtime and, for the last step, a plain page to leave for.
    // The "orvane" handler below gets no entries: the settings page's text comes from
    // build_control_document instead.
    auto runtime = std::make_shared<StaticSchemeHandler>();
    runtime->add("/bridge-runtime.js", source_file("assets/bridge-runtime.js"), "text/javascript");
    runtime->add("/plain.html", "<!doctype html><title>plain</title>");
    const auto tag = unique_webtag("tab");
    auto view = create(webview::WebViewBuilder::browser(tag)
                           .register_scheme("ov", runtime)
                           .register_scheme("orvane", std::make_shared<StaticSchemeHandler>())
                           .set_delegate(delegate));
    ASSERT_TRUE(view);
    // These three settings must come before the load. Once it starts, callbacks may arrive at any
    // moment: a hello can be answered only if the side knows the view, and the delegate and bridge
    // need its identity to match events to the slot.
    side->view = view;
    navigation->set_current_view(view->native_identity());
    bridge->set_native_view(view->native_identity());

    EngineLoad load(view, {});
    // Success here does not yet mean a bound page. The hello and its answer travel through the
    // delegate's callbacks, which is why the checks below wait.
    auto loaded = load_trusted_document(load, *table,
                                        TrustedLoadRequest{view->native_identity(), tag, "/tabs/tab-e2e", pair,
                                                           "orvane://newtab"});
    ASSERT_TRUE(loaded) << ovapp::to_string(loaded.error());

    // The shipped runtime takes its bootstrap, says hello and, once answered, is bound.
    EXPECT_TRUE(wait_for_value(view, "document.documentElement.getAttribute('data-orvane-bridge')", "bound"));
    // A failed evaluation becomes a null value, which differs from "undefined", so it fails the
    // check instead of passing for a removed bootstrap.
    EXPECT_EQ(eval(view, "typeof window.__OrvaneTakeControlBootstrap").value_or(nlohmann::json()), "undefined")
        << "the bootstrap is taken once";
    // The slot is looked up afresh on every call, and a view with no slot counts as not bound.
    const auto bound = [&] {
        const auto slot = table->slot(view->native_identity());
        return slot && slot->state == DocumentSlot::State::Bound;
    };
    // The page's attribute and the host's slot are separate states, so seeing "bound" in the page
    // does not replace this wait. It polls every 20 ms until the slot is bound or kPatience runs
    // out.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!bound() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // On failure the text names the slot's state and the latest refusal, which tells a hello that
    // never came from one that was turned down.
    ASSERT_TRUE(bound()) << "slot: "
                         << (table->slot(view->native_identity())
                                 ? to_string(table->slot(view->native_identity())->state)
                                 : std::string_view("none"))
                         << " last refusal: "
                         << (delegate->last.load() ? to_string(*delegate->last.load()) : std::string_view("none"));
    EXPECT_EQ(bridge->counters().count(BrowserInboundRejection::WrongBinding), 0u);
    // The lock is needed because the line is pushed from the bridge's callback. It is released
    // between polls so that callback can get in.
    const auto console_arrived = [&] {
        std::lock_guard lock(side->mutex);
        return !side->lines.empty();
    };
    const auto until_console = std::chrono::steady_clock::now() + kPatience;
    while (!console_arrived() && std::chrono::steady_clock::now() < until_console) std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(side->mutex);
        // The hello is the only dispatched message, as the console line goes to console() instead.
        // This must be an ASSERT: the next lines index element 0.
        ASSERT_EQ(side->dispatched.size(), 1u) << "console lines are not dispatched";
        EXPECT_NE(side->dispatched[0].find("\"kind\":\"hello\""), std::string::npos);
        EXPECT_NE(side->dispatched[0].find("\"role\":\"view\""), std::string::npos);
        // Comparing the whole vector also proves that no second line arrived by this point.
        EXPECT_EQ(side->lines, (std::vector<std::string>{"2 bridge bound"}));
    }

    // A burst of requests past what the web view queues: every one it refuses
    // rejects at once with the bridge's error, none is left unanswered.
    constexpr int kBurst = 3000;
    // The script ends with "return 0", so it does not wait for the 3000 requests. Rejections are
    // counted in catch handlers, which run only after the loop has finished, so the totals are
    // read by separate evaluations.
    const auto burst = eval(view, fmt::format("var n = {}; window.refused = 0; window.other = 0; for (let i = 0; i < n; i++) "
                                       "window.__orvaneBridge.request('host.app.none').catch((e) => "
                                       "e && e.code === 'BRIDGE_QUEUE_FULL' ? refused++ : other++); return 0",
                                       kBurst));
    ASSERT_TRUE(burst) << burst.error().text;
    const auto counted = eval(view, "refused").value_or(nlohmann::json());
    ASSERT_TRUE(counted.is_number_integer()) << counted;
    const auto refused = counted.get<int>();
    // A failed evaluation gives null, not 0, so it cannot pass as "no other errors".
    EXPECT_EQ(eval(view, "other").value_or(nlohmann::json()), 0);
    const int queued = static_cast<int>(webview::kMaxQueuedWebMessages);
    // At least the queue's full size must be accepted, so refusals cannot exceed 3000 minus that
    // size. The lower bound allows up to 64 further requests to be accepted during the burst.
    EXPECT_LE(refused, kBurst - queued);
    EXPECT_GE(refused, kBurst - queued - 64);

    // Leaving for another document revokes the slot.
    ASSERT_TRUE(view->load_url("ov://assets/plain.html"));
    // The navigation is reported through the delegate, so the state changes some time after
    // load_url returns and has to be polled like the binding.
    const auto revoked = [&] { return table->slot(view->native_identity())->state == DocumentSlot::State::Revoked; };
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!revoked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(revoked());
}

}  // namespace
}  // namespace orvane::browser
