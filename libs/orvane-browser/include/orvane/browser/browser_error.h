#pragma once
// BrowserError: the in-app browser's error. Its kind says what failed; the
// display text (to_string) is fixed by the kind:
//   TabNotFound                   "browser tab not found: {text}"
//   TabWebViewNotFound            "browser tab webview not found: {text}"
//   App                           the mini-app error's own text
//   Eval, Input, WebView          the web-view host's error text
//   NativeInputHostNotRegistered  "native input host is not registered"
//   NativeInput                   "native input error: {text}"
//   Timeout                       "timed out after {ms}ms waiting for {what}"
//   Action                        "{kind}: {message}" of the page's failure
//   CallerRefused                 why a tab document may not call as a browser caller
//   PageNotBound                  "browser internal page not bound to current webview: {path}"
//   DataUrl                       why a "data:" address does not decode
#include "orvane/log/log_text.h"
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "orvane/browser/automation_records.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::browser {

enum class BrowserErrorKind : std::uint8_t {
    TabNotFound,
    TabWebViewNotFound,
    App,
    Eval,
    Input,
    WebView,
    NativeInputHostNotRegistered,
    NativeInput,
    Timeout,
    Action,
    CallerRefused,
    PageNotBound,
    DataUrl,
};

struct BrowserError {
    BrowserErrorKind kind = BrowserErrorKind::App;
    std::string message;                       // the display text
    std::optional<ovapp::OvAppError> app;      // set exactly for App
    std::optional<BrowserActionError> action;  // set exactly for Action
    std::uint64_t timeout_ms = 0;              // for Timeout

    static BrowserError tab_not_found(std::string_view text) {
        // The id comes from outside (a script, the command line): quoted bounded.
        return of(BrowserErrorKind::TabNotFound, "browser tab not found: " + orvane::log::echoed_input(text));
    }
    static BrowserError tab_webview_not_found(std::string_view text) {
        return of(BrowserErrorKind::TabWebViewNotFound, "browser tab webview not found: " + std::string(text));
    }
    static BrowserError from_app(ovapp::OvAppError error) {
        auto e = of(BrowserErrorKind::App, ovapp::to_string(error));
        e.app = std::move(error);
        return e;
    }
    static BrowserError eval(std::string text) { return of(BrowserErrorKind::Eval, std::move(text)); }
    static BrowserError input(std::string text) { return of(BrowserErrorKind::Input, std::move(text)); }
    static BrowserError web_view(std::string text) { return of(BrowserErrorKind::WebView, std::move(text)); }
    static BrowserError native_input_host_not_registered() {
        return of(BrowserErrorKind::NativeInputHostNotRegistered, "native input host is not registered");
    }
    static BrowserError native_input(std::string_view text) {
        return of(BrowserErrorKind::NativeInput, "native input error: " + std::string(text));
    }
    static BrowserError timeout(std::uint64_t ms, std::string_view what) {
        auto e = of(BrowserErrorKind::Timeout,
                    "timed out after " + std::to_string(ms) + "ms waiting for " + std::string(what));
        e.timeout_ms = ms;
        return e;
    }
    static BrowserError of_action(BrowserActionError error) {
        auto e = of(BrowserErrorKind::Action, error.kind + ": " + error.message);
        e.action = std::move(error);
        return e;
    }

    static BrowserError caller_refused(std::string text) {
        return of(BrowserErrorKind::CallerRefused, std::move(text));
    }
    static BrowserError page_not_bound(std::string_view path) {
        return of(BrowserErrorKind::PageNotBound,
                  "browser internal page not bound to current webview: " + std::string(path));
    }

    static BrowserError data_url(std::string text) { return of(BrowserErrorKind::DataUrl, std::move(text)); }

    const std::string& to_string() const { return message; }
    friend bool operator==(const BrowserError&, const BrowserError&) = default;

private:
    static BrowserError of(BrowserErrorKind kind, std::string text) {
        BrowserError e;
        e.kind = kind;
        e.message = std::move(text);
        return e;
    }
};

}  // namespace orvane::browser
