/*
 * Holds the installed engine and carries its controller answers back to the UI thread. A
 * ControllerReply owns one handler and runs it at most once: called with a result, it hands that
 * over; destroyed unanswered, it delivers an error instead, so the waiting creation still ends.
 * Both ways go through deliver, which empties the reply before the handler runs or is posted.
 */
#include <orvane/webview/engine.h>

#include <orvane/webview/ui_thread.h>

#include "log_targets.h"
#include "webview_state.h"

#include <orvane/log/logging.h>

#include <fmt/format.h>

namespace orvane::webview {
void install_webview_engine(std::shared_ptr<WebViewEngine> engine) {
    if (!engine) return;
    if (!detail::StateRef()->installed.set_once(&detail::Installed::engine, std::move(engine)))
        orvane::log::warn(kTargetWebview, "WebView engine is already installed; ignoring replacement");
}

std::shared_ptr<WebViewEngine> webview_engine() {
    return detail::StateRef()->installed.get(&detail::Installed::engine);
}

ControllerReply::ControllerReply(Handler handler) : handler_(std::move(handler)) {}

ControllerReply::ControllerReply(ControllerReply&& other) noexcept : handler_(std::move(other.handler_)) {
    // Emptied explicitly, since a moved-from callable wrapper need not be empty, and the source's
    // destructor would then deliver an error as well.
    other.handler_ = nullptr;
}

ControllerReply& ControllerReply::operator=(ControllerReply&& other) noexcept {
    if (this != &other) {
        handler_ = std::move(other.handler_);
        other.handler_ = nullptr;
    }
    return *this;
}

ControllerReply::~ControllerReply() {
    if (!handler_) return;
    // An exception leaving a destructor would end the process, so it is caught and logged here.
    try {
        deliver(std::unexpected(WebViewError::web_view("Controller callback channel failed")));
    } catch (...) {
        orvane::log::error(kTargetController, "WebView creation answer failed");
    }
}

void ControllerReply::operator()(ControllerResult result) {
    if (!handler_) return;
    deliver(std::move(result));
}

void ControllerReply::deliver(ControllerResult result) {
    Handler handler = std::move(handler_);
    handler_ = nullptr;
    if (on_webview_ui_thread()) {
        handler(std::move(result));
        return;
    }
    run_on_ui_thread([handler = std::move(handler), result = std::move(result)]() mutable {
        handler(std::move(result));
    });
}

UnitResult map_webview2_outcome(const EngineOutcome& outcome) {
    switch (outcome.kind) {
        case EngineOutcome::Kind::Success: return {};
        case EngineOutcome::Kind::Failed:
            // Only this code gets the install advice; other failures and a cancel end in the
            // general text below.
            if (outcome.code == kEngineRuntimeMissing)
                return std::unexpected(WebViewError::web_view(fmt::format(
                    "Microsoft Edge WebView2 Runtime is required to run Orvane Windows apps. Install the "
                    "Evergreen WebView2 Runtime and try again. Original error: {}",
                    outcome.printed)));
            break;
        case EngineOutcome::Kind::Cancelled: break;
    }
    return std::unexpected(WebViewError::web_view(fmt::format("WebView2 operation failed: {}", outcome.printed)));
}

}  // namespace orvane::webview
