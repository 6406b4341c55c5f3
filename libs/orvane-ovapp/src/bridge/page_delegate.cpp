#include "orvane/ovapp/bridge/page_delegate.h"

#include <algorithm>
#include <mutex>
#include <vector>
#include <utility>
#include <variant>

#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/core/document_start.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/page_lifecycle.h"
#include "orvane/ovapp/session/session.h"

namespace orvane::ovapp::bridge {

std::string_view load_error_kind_name(LoadErrorKind kind) {
    static constexpr std::string_view kNames[] = {"Dns",        "Network",  "Timeout", "Security",
                                                  "InvalidUrl", "NotFound", "Unknown"};
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(kNames) ? kNames[index] : kNames[6];
}

PageDelegate::PageDelegate(std::shared_ptr<PageInstance> page, asio::any_io_executor executor)
    : page_(std::move(page)), executor_(std::move(executor)), origin_(origin_of(page_base_url(*page_))) {}

PageIdentity PageDelegate::identity() const { return {page_->instance_id, page_->app_id, page_->path}; }

void PageDelegate::on_page_load_event(const PageLoadEvent& event) {
    {
        std::lock_guard lock(page_->state_mutex);
        if (page_->state.unloaded) return;
    }
    enum class Action { None, Started, Finished, Failed } action = Action::None;
    {
        std::lock_guard lock(page_->navigation_mutex);
        auto& tracker = page_->navigation;
        const bool current = tracker.active && tracker.navigation_id == event.navigation_id;
        if (event.kind == PageLoadEvent::Kind::Started) {
            tracker = {true, event.navigation_id, false};
            action = Action::Started;
        } else {
            if (current) tracker.completed = true;
            if (current && event.kind == PageLoadEvent::Kind::Finished) action = Action::Finished;
            if (current && event.kind == PageLoadEvent::Kind::Failed) action = Action::Failed;
        }
    }
    switch (action) {
    case Action::Started:
        // Whoever started it, the old document's bridge work ends here and the
        // new one hears nothing that waits for the bridge before its hello.
        note_page_document_started(*page_);
        if (auto endpoint = page_bridge_endpoint(*page_)) mark_page_unloaded(*endpoint);
        inject_document_start_scripts(*page_);
        break;
    case Action::Finished:
        on_page_load_finished(page_, executor_);
        break;
    case Action::Failed:
        log_page_line(identity(), log::LogTag::Native, log::Level::Error,
                              "page load failed: " + event.url + " (" + std::string(load_error_kind_name(event.error)) +
                                  ")");
        break;
    case Action::None:
        break;
    }
}

void PageDelegate::on_renderer_terminated(const PageWebView* webview) {
    const auto current = page_webview_handle(*page_);
    if (!current || current.get() != webview) return;
    {
        std::lock_guard view_state(page_->view_state_mutex);
        {
            std::lock_guard lock(page_->state_mutex);
            page_->state.document_load_state = DocumentLoadState::NotStarted;
            page_->state.renderer_terminated = true;
        }
        page_mark_unloaded(*page_);
        if (auto endpoint = page_bridge_endpoint(*page_)) mark_page_unloaded(*endpoint);
    }
    log_page_line(identity(), log::LogTag::Native, log::Level::Warn,
                          "Page renderer terminated; scheduling recovery");
    if (auto app = page_->app.lock()) recover_after_renderer_termination(app);
}

PageMessageTarget PageDelegate::target(std::shared_ptr<PageBridgeEndpoint> endpoint) const {
    return {
        std::move(endpoint),
        [page = page_.get()] { return page_is_departed(*page) || !page_webview_handle(*page); },
        this,
        origin_,
        identity(),
    };
}

void PageDelegate::on_web_message(std::string_view text, const WebMessageSender& sender) {
    auto endpoint = page_bridge_endpoint(*page_);
    // A page of a run whose host makes endpoints (also one whose app has no
    // logic, which never asks for its port) gets its endpoint here.
    if (!endpoint && page_port_maker_installed()) endpoint = ensure_page_bridge_endpoint(page_);
    on_page_web_message(target(std::move(endpoint)), text, sender);
}

bool PageDelegate::take_web_message_now(std::string_view text, const WebMessageSender& sender) {
    // A page without its endpoint yet has its first messages on a worker, which makes it.
    auto endpoint = page_bridge_endpoint(*page_);
    return endpoint && take_page_web_message_now(target(std::move(endpoint)), text, sender);
}

void PageDelegate::forward_native_component_message(std::string payload) {
    bridge::forward_native_component_message(identity(), this, std::move(payload));
}

void PageDelegate::on_console_line(std::uint8_t level, std::string_view text) {
    log_console_line(identity(), level, text);
}

void recover_after_renderer_termination(const std::shared_ptr<OvApp>& app) {
    if (app->session_state() == SessionState::Opened) restart_if_renderer_terminated(app);
}

}  // namespace orvane::ovapp::bridge
