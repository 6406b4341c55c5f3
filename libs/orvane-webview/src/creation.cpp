// The creation task: turns a registered create request into a live
// WebViewSession on the web-view UI thread.
#include "creation_internal.h"

#include <orvane/webview/app_color_schemes.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/ui_state.h>
#include <orvane/webview/ui_thread.h>
#include <orvane/webview/webtag.h>

#include "log_targets.h"

#include <orvane/log/logging.h>

#include <atomic>
#include <nlohmann/json.hpp>

namespace orvane::webview {
namespace {

// Each web view that gets a controller takes the next value, so a replacement under the same
// webtag has a different key: 1, then 2.
std::atomic<std::uint64_t> g_next_ui_key{1};

// Callers give back the parent window themselves first; this only logs and settles the request.
void fail_creation(const CreationInput& input, const WebViewError& error) {
    orvane::log::error(kTargetController, "Windows WebView creation failed: {}", to_string(error));
    remove_if_matches(input.context, std::unexpected(error));
}

// The colour scheme a new web view of this webtag starts with, if any.
std::optional<std::uint8_t> startup_color_scheme(std::string_view webtag) {
    if (auto scheme = app_color_scheme(webtag_app_id(webtag))) {
        // An app set to auto gets no preference at all; the host's appearance is consulted only
        // for apps without a scheme of their own.
        if (*scheme == kColorSchemeAuto) return std::nullopt;
        return *scheme;
    }
    switch (applied_host_appearance()) {
        case HostAppearance::Light: return kColorSchemeLight;
        case HostAppearance::Dark: return kColorSchemeDark;
        case HostAppearance::System:
        case HostAppearance::NotApplied: break;
    }
    return std::nullopt;
}

// Runs once the engine has answered. A failure gives the parent window back and settles the
// request with the error. A success registers the UI state, builds the session around it and
// publishes that session, unless the request was destroyed meanwhile. That is checked before the
// callbacks are taken, where dropping the session is enough, and again after it is stored.
void complete_creation(CreationInput input, std::shared_ptr<WebViewEngine> engine,
                       std::shared_ptr<WebViewParent> parent, ControllerResult created) {
    auto host = webview_native_view_host();
    const WindowHandle window = parent->get();
    if (!created) {
        if (host) host->release_parent_window(input.webtag, window);
        fail_creation(input, created.error());
        return;
    }
    ControllerBundle& bundle = *created;

    auto ui = std::make_shared<WebViewUiState>();
    ui->ui_key = g_next_ui_key.fetch_add(1);
    ui->webtag = input.webtag;
    ui->native_identity = input.context.native_identity;
    ui->queue = std::make_shared<WebViewCommandQueue>();
    // Set before the queue is shared through the UI state table and the session.
    if (bundle.direct_lane) ui->queue->set_direct_lane(std::move(bundle.direct_lane));
    ui->engine = engine;
    ui->controller = bundle.controller;
    ui->parent = parent;
    ui->own_window = window;
    ui->default_user_agent = bundle.default_user_agent;
    // Goes into the table before the session exists, so a command the session posts, the Close of
    // an early discard included, has a UI state to act on.
    insert_webview_ui_state(ui);

    auto session = std::make_shared<WebViewSession>(WebViewSessionInit{
        input.webtag, ui->queue, parent, ui->ui_key, bundle.host_window, bundle.composition_hosted,
        input.options, input.context.native_identity});
    const auto& state = input.context.state;

    if (state->is_destroyed()) {
        orvane::log::info(kTargetController, "Windows WebView for {} was destroyed during creation; discarding",
                          input.webtag);
        session.reset();  // the last reference posts the Close
        return;
    }

    register_navigation_normalizer(input.webtag, input.context.native_identity);
    // The pending registrations are taken and go into the session before store_webview makes it
    // available under the webtag, so a lookup does not meet a session still without its handlers.
    if (auto callbacks = take_pending_callbacks(input.webtag)) {
        std::vector<std::string> schemes;
        for (const auto& [name, handler] : callbacks->scheme_handlers) schemes.push_back(name);
        orvane::log::info(kTargetController,
                          "Installing callbacks for {} (schemes={}, nav={}, new_window={}, download={}, "
                          "file_chooser={}, delegate={})",
                          input.webtag, format_scheme_list(schemes), bool(callbacks->navigation_handler),
                          bool(callbacks->new_window_handler), bool(callbacks->download_handler),
                          bool(callbacks->file_chooser_handler), callbacks->delegate != nullptr);
        session->install_callbacks(std::move(*callbacks));
    }
    store_webview(session);
    orvane::log::info(kTargetWebview, "WebView created and stored: {}", input.webtag);

    // A destroy may have come in since the first check, and by now the session is stored, so it is
    // removed through destroy_webview instead of just being released.
    if (!state->is_destroyed()) {
        state->publish_result(session);
        return;
    }
    orvane::log::info(kTargetController, "Windows WebView for {} was destroyed during registration; discarding",
                      input.webtag);
    destroy_webview(input.webtag, session);
}

}  // namespace

// Waits, up to a time limit, for older web views of the webtag to close, then makes the parent
// window and asks the engine for a controller; complete_creation takes over with the answer.
void run_creation_task(CreationInput input) {
    if (input.context.state->is_destroyed()) return;

    if (pending_webview_closes(input.webtag) > 0) {
        // Measured from the request's own start time, which travels with the input through each
        // retry, so the waits add up. If the limit were 500 ms, a run at 480 ms would schedule one
        // more retry, and a run at 510 ms would go ahead despite the unfinished close.
        const auto elapsed = Clock::now() - input.started;
        if (elapsed < webview_time_limits().closing_replacement_wait) {
            schedule_ui_timer_task(Clock::now() + kClosingRetryDelay, [input = std::move(input)]() mutable {
                run_creation_task(std::move(input));
            });
            return;
        }
        orvane::log::warn(kTargetController,
                          "Windows WebView teardown for {} exceeded {}ms; starting the replacement generation",
                          input.webtag, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

    auto host = webview_native_view_host();
    if (!host) {
        fail_creation(input, WebViewError::web_view("Windows WebView native-view host is not installed"));
        return;
    }
    auto window = host->create_parent_window(input.webtag);
    if (!window) {
        fail_creation(input, window.error());
        return;
    }
    auto parent = std::make_shared<WebViewParent>(*window);
    auto bounds = host->parent_initial_bounds(*window);
    auto engine = webview_engine();
    // From here on a failure has to give the parent window back as well, since it already exists.
    // If both bounds and engine are missing, the bounds error is the one reported.
    if (!bounds || !engine) {
        host->release_parent_window(input.webtag, *window);
        fail_creation(input, bounds ? WebViewError::web_view("WebView engine is not installed") : bounds.error());
        return;
    }

    ControllerRequest request;
    request.webtag = input.webtag;
    request.options = input.options;
    request.parent = *window;
    request.native_identity = input.context.native_identity;
    request.initial_bounds = *bounds;
    request.capture_console = input.options.profile == WebViewProfile::StrictDefault;
    request.preferred_color_scheme = startup_color_scheme(input.webtag);

    // The task's input (and with it the completion sender) travels with the
    // answer, so the waiting create path is released only when it has been handled.
    engine->create_controller(
        std::move(request),
        ControllerReply([input = std::move(input), engine, parent](ControllerResult created) mutable {
            // The captured references keep engine and parent alive until the answer is in, however
            // long that takes.
            complete_creation(std::move(input), std::move(engine), std::move(parent), std::move(created));
        }));
}

}  // namespace orvane::webview
