/*
 * Stands in for the hosts behind trusted loads, the tab bridge and the tab delegate, so that tests
 * run the browser core without a real WebView. A test sets public fields to choose an outcome,
 * runs the code under test, then reads back the recorded calls and state. In the trusted-load fake
 * a granted reservation stays in a set until it is cancelled or a load succeeds, so a forgotten
 * intent remains visible. The bridge fake keeps one current session and hands back the one it
 * displaced, leaving its cancellation to the caller. No state is locked.
 */
#pragma once
// Fakes of what the browser core reaches outside itself, recording what it
// was asked to do.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/browser/document_session.h"
#include "orvane/browser/tab_bridge.h"
#include "orvane/browser/tab_delegate.h"

namespace orvane::browser::fakes {

// A bridge session that remembers why it was cancelled.
class RecordingSession : public BridgeSessionHandle {
public:
    void cancel(std::string_view reason) override { reasons.emplace_back(reason); }
    std::vector<std::string> reasons;
};

// A trusted-load host whose step `fail_at` fails.
class TrustedLoadFake : public TrustedLoadHost {
public:
    // Compared as plain text by the methods below, so an empty or misspelt name makes nothing
    // fail. Two names pick a variant: "reopen" fails only the second open_tab_page call, and
    // "replaced" lets tab_webview succeed with a different id.
    std::string fail_at;
    std::uint64_t view = 11;
    std::set<std::uint64_t> reserved;  // intents held in the normaliser
    std::vector<std::string> calls;
    // Filled before the "build" failure is decided, so a binding is found here even when no
    // document came back.
    std::vector<ovapp::ControlDocumentBinding> credentials;
    bool page_bound = false;

    std::expected<std::string, ovapp::OvAppError> browser_home_page_path() override {
        calls.push_back("home");
        if (fail_at == "home") return std::unexpected(ovapp::OvAppError::resource_not_found("app.orvane.browser"));
        return "pages/newtab/index.html";
    }
    std::expected<std::optional<std::string>, ovapp::OvAppError> open_tab_page(std::string_view) override {
        calls.push_back("open_tab_page");
        // The current call is already in the list, so a count of 2 means this is the second one.
        // With "reopen" the first call returns "q=1", the second fails and a third would succeed
        // again.
        if (fail_at == "open_tab_page" || (fail_at == "reopen" && count("open_tab_page") == 2))
            return std::unexpected(ovapp::OvAppError::runtime("page gone"));
        return std::optional<std::string>("q=1");
    }
    bool reserve_intent(std::string_view, std::uint64_t v, std::uint64_t intent) override {
        calls.push_back("reserve");
        // A refused reservation is still recorded as a call but leaves the set untouched, and a
        // view other than the current one is refused as well.
        if (fail_at == "reserve" || v != view) return false;
        reserved.insert(intent);
        return true;
    }
    // Erasing an absent intent does nothing, so a cancel after a successful load is harmless. It
    // is not added to the calls.
    void cancel_intent(std::string_view, std::uint64_t, std::uint64_t intent) override { reserved.erase(intent); }
    bool platform_live() override { return fail_at != "platform"; }
    bool random_bytes(std::span<unsigned char> out) override {
        if (fail_at == "random") return false;
        // The counter runs on between calls, so two 4-byte requests give 1 2 3 4 and then 5 6 7 8.
        // Values are repeatable per fake and differ until the byte wraps after 255.
        for (auto& b : out) b = static_cast<unsigned char>(++seed);
        return true;
    }
    std::expected<std::string, ovapp::OvAppError> build_control_document(
        std::string_view page_path, const ovapp::ControlDocumentBinding& binding,
        const std::optional<std::string>& query) override {
        // A missing query and an empty one leave the same record, ending in a space.
        calls.push_back(fmt::format("build {} {}", page_path, query.value_or("")));
        credentials.push_back(binding);
        if (fail_at == "build")
            return std::unexpected(
                ovapp::OvAppError::web_view("trusted control document is missing the bridge runtime script"));
        return "<html>doc</html>";
    }
    std::expected<std::uint64_t, ovapp::OvAppError> tab_webview(std::string_view, std::uint64_t) override {
        if (fail_at == "webview") return std::unexpected(ovapp::OvAppError::resource_not_found("browser webview"));
        // With the default view, "replaced" reports 12 where 11 was reserved, as if the tab had
        // got another webview meanwhile.
        return fail_at == "replaced" ? view + 1 : view;
    }
    std::expected<void, ovapp::OvAppError> bind_tab_page(std::string_view) override {
        if (fail_at == "bind") return std::unexpected(ovapp::OvAppError::runtime("bind failed"));
        page_bound = true;
        return {};
    }
    // Ignores the view it is asked about: the answer is true from a successful bind until the next
    // unbind.
    bool tab_page_bound_to(std::string_view, std::uint64_t) override { return page_bound; }
    void unbind_tab_page(std::string_view) override {
        page_bound = false;
        calls.push_back("unbind");
    }
    std::expected<void, TrustedLoadFailure> load_trusted_data(const std::string&, std::string_view,
                                                              std::uint64_t intent) override {
        calls.push_back("load_trusted_data");
        // Both failures return before the erase, so the intent stays reserved until the caller
        // cancels it.
        if (fail_at == "load") return std::unexpected(TrustedLoadFailure{false, "WebView busy"});
        if (fail_at == "unsupported")
            return std::unexpected(TrustedLoadFailure{true, "\"trusted data load\" is not supported on this platform"});
        reserved.erase(intent);  // consumed by the command
        return {};
    }
    std::expected<void, ovapp::OvAppError> load_url(std::string_view url) override {
        calls.push_back(fmt::format("load_url {}", url));
        return {};
    }
    void cancel_bridge_session(std::string_view, const CancelHandle& session) override {
        session->cancel("Browser document revoked");
    }

    // Matches whole entries, so "build" alone finds nothing, because that record also holds the
    // page path and query.
    std::size_t count(std::string_view call) const { return std::count(calls.begin(), calls.end(), call); }

private:
    unsigned seed = 0;
};

// The tab bridge's world.
class TabBridgeFake : public TabBridgeHost {
public:
    // Starts an hour past the zero time point, so a default-constructed time lies well in the
    // past.
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    bool page_resolves = true;
    bool host_live = true;
    std::shared_ptr<RecordingSession> page_session;  // the page's current bridge session
    std::vector<std::string> dispatched;
    std::vector<std::pair<std::uint8_t, std::string>> console_lines;
    std::string dispatch_error;
    std::string authorize_error;
    int sessions_opened = 0;

    std::chrono::steady_clock::time_point now() override { return clock; }
    bool resolve_tab_page() override { return page_resolves; }
    std::optional<OpenedSession> open_bridge_session(const DocumentSlot&) override {
        // Returns before the exchange, so a dead host neither replaces the page's session nor
        // raises the count.
        if (!host_live) return std::nullopt;
        auto fresh = std::make_shared<RecordingSession>();
        // The first call gives "work-1" with a null replaced session, and the second gives
        // "work-2" with the first session. The new one is the same object as page_session, so a
        // test can read its cancel reasons there.
        auto replaced = std::exchange(page_session, fresh);
        ++sessions_opened;
        return OpenedSession{fmt::format("work-{}", sessions_opened), fresh, replaced};
    }
    std::expected<void, BrowserError> authorize(const InboundWebMessage&, const DocumentSlot&) override {
        if (!authorize_error.empty()) return std::unexpected(BrowserError::caller_refused(authorize_error));
        return {};
    }
    bool bridge_closed() override { return false; }
    bool document_current(const DocumentSlot&) override { return true; }
    std::expected<void, ovapp::OvAppError> dispatch(const InboundWebMessage& message, const DocumentSlot&) override {
        // Recorded before the error is returned, so a failed dispatch is listed too.
        dispatched.push_back(message.text);
        if (!dispatch_error.empty()) return std::unexpected(ovapp::OvAppError::bridge(dispatch_error));
        return {};
    }
    void console(std::uint8_t level, std::string_view text) override { console_lines.emplace_back(level, text); }
};

// The delegate's world.
class DelegateFake : public TabDelegateHost {
public:
    std::vector<std::string> calls;
    std::vector<std::string> html;
    bool webview = true;
    std::string load_error;

    void unbind_tab_page() override { calls.push_back("unbind"); }
    std::expected<void, BrowserError> page_document_started() override {
        calls.push_back("page started");
        return {};
    }
    std::expected<void, BrowserError> page_document_finished() override {
        calls.push_back("page finished");
        return {};
    }
    bool has_webview() override { return webview; }
    std::expected<void, BrowserError> run_script(std::string_view source) override {
        calls.push_back(fmt::format("script {}", source));
        return {};
    }
    std::expected<void, BrowserError> load_html(const std::string& text, std::string_view base) override {
        calls.push_back(fmt::format("load_html {}", base));
        // Kept before the error check, so a failed load still shows the text it was given.
        html.push_back(text);
        if (!load_error.empty()) return std::unexpected(BrowserError::web_view(load_error));
        return {};
    }
    void replace_tab_document(std::string url, std::string_view reason) override {
        calls.push_back(fmt::format("replace {} {}", url, reason));
    }
    void cancel_bridge_session(const CancelHandle& session) override { session->cancel("Browser document revoked"); }
    // Returns the fallback whatever the key, so tests compare against the texts built into the
    // caller.
    std::string localized(std::string_view, std::string_view fallback) override { return std::string(fallback); }
};

}  // namespace orvane::browser::fakes
