// Page instance disposal and the delayed disposal of hidden instances.
#include "orvane/ovapp/page/page_disposal.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/page/page_lifecycle.h"
#include "orvane/ovapp/page/page_session_hooks.h"
#include "common/log_line.h"
#include "common/signal_wait.h"
#include "page/process_state.h"

namespace orvane::ovapp {
namespace {

using log::Level;

enum class SurfaceLink : std::uint8_t { Opener, Content };

std::vector<std::string> linked_surfaces(const OvApp& app, std::string_view id, SurfaceLink link) {
    std::vector<std::string> out;
    auto session = app.lock_page_session();
    for (const auto& [surface, links] : session->surface_links) {
        const auto& page = link == SurfaceLink::Opener ? links.opener : links.content;
        if (page && *page == id) out.push_back(surface);
    }
    return out;
}

void close_surfaces(OvApp& app, const std::vector<std::string>& surfaces, LifecycleReason reason) {
    for (const auto& surface : surfaces) {
        auto hooks = detail::PageStateRef()->installed.get(&detail::PageInstalled::page_session_hooks);
        if (!hooks) return;
        if (auto closed = hooks->close_app_surface(app, surface, lifecycle_reason_name(reason)); !closed) {
            detail::log_event(Level::Warn, {app.app_id()}, "Failed to close surface {}: {}", surface,
                              to_string(closed.error()));
        }
    }
}

// The pages whose disposal is under way. Ending a page's surfaces ends their
// window records, and a record's end asks for the page's disposal again: that
// request, or one from another thread meanwhile, is the disposal under way.
class DisposalClaim {
public:
    // Each end takes its own lease: a disposal ends surfaces through the host,
    // and the owner's end need not wait for that.
    explicit DisposalClaim(std::string id) : id_(std::move(id)) {
        const detail::PageStateRef state;
        std::lock_guard lock(state->disposals.mutex);
        claimed_ = state->disposals.ids.insert(id_).second;
    }
    ~DisposalClaim() {
        if (!claimed_) return;
        const detail::PageStateRef state;
        std::lock_guard lock(state->disposals.mutex);
        state->disposals.ids.erase(id_);
    }
    DisposalClaim(const DisposalClaim&) = delete;
    DisposalClaim& operator=(const DisposalClaim&) = delete;
    explicit operator bool() const { return claimed_; }

private:
    std::string id_;
    bool claimed_ = false;
};

asio::awaitable<void> until_cancelled(messaging::OneshotReceiver<bool>& cancel) {
    (void)co_await detail::receive_signal(cancel);
}

}  // namespace

void close_instance_surfaces(OvApp& app, std::string_view id, LifecycleReason reason) {
    close_surfaces(app, linked_surfaces(app, id, SurfaceLink::Content), reason);
}

std::expected<void, OvAppError> dispose_page_instance(const std::shared_ptr<OvApp>& app, std::string_view id,
                                                      LifecycleReason reason, bool hidden_step) {
    const std::string key(id);
    const DisposalClaim claim(key);
    if (!claim) return {};
    cancel_delayed_dispose(*app, key);
    cancel_left_page_teardown(*app, key);
    close_surfaces(*app, linked_surfaces(*app, key, SurfaceLink::Opener),
                   reason == LifecycleReason::AppClosed ? LifecycleReason::AppClosed : LifecycleReason::OwnerClosed);
    close_instance_surfaces(*app, key, reason);

    auto page = find_page_instance(*app, key);
    if (!page) return std::unexpected(OvAppError::resource_not_found(fmt::format("page instance id: {}", key)));

    if (hidden_step) apply_view_step(*page, PageViewStep::Hidden);
    apply_view_step(*page, PageViewStep::Disposed);

    auto webview = page_webview_handle(*page);
    page_unbind_webview(*page);
    cancel_view_calls_with_reason({key}, kDisposedViewCallMessage);

    page->disposed.store(true);
    {
        auto session = app->lock_page_session();
        session->page_table.erase(key);
        session->page_instances.erase(key);
        std::erase(session->page_stack, key);
        std::erase_if(session->path_index, [&](const auto& entry) { return entry.second == key; });
        session->queued_events.erase(key);
        std::erase_if(session->surface_links, [&](const auto& entry) {
            return entry.second.opener == key || entry.second.content == key;
        });
    }
    {
        auto state = app->lock_instance_state();
        state->page_open_requests.erase(key);
        state->pending_pages.erase(key);
    }

    if (webview) destroy_webview(page->webtag, webview);
    if (auto terminated = call_page_service(*app, page->path, key); !terminated) {
        detail::log_event(Level::Warn, {app->app_id(), page->path},
                          "Failed to terminate page service while disposing instance {}: {}", key,
                          to_string(terminated.error()));
    }
    detail::log_event(Level::Info, {app->app_id(), page->path}, "Disposed page instance {} reason={}", key,
                      lifecycle_reason_name(reason));
    return {};
}

asio::awaitable<void> delayed_dispose_task(std::string app_id, std::string id, std::chrono::nanoseconds delay,
                                           messaging::OneshotReceiver<bool> cancel, LifecycleReason reason) {
    // A cancel signal or a dropped sender ends the wait without disposing.
    if (co_await finishes_within(until_cancelled(cancel), delay)) co_return;
    auto app = lookup_ovapp(app_id);
    if (!app) co_return;
    auto parsed = parse_page_instance_id(id);
    if (!parsed) co_return;
    {
        // Cancels fire under this lock: a receiver still waiting belongs to the
        // schedule filed for the instance, which this disposal now spends.
        auto session = app->lock_page_session();
        const auto waiting = cancel.try_receive();
        if (waiting || waiting.error() != messaging::RecvError::Empty) co_return;
        session->delayed_disposes.erase(*parsed);
    }
    if (auto disposed = dispose_page_instance(app, *parsed, reason, false); !disposed) {
        detail::log_event(Level::Warn, {app_id}, "Delayed dispose failed for page instance {}: {}", *parsed,
                          to_string(disposed.error()));
    }
}

}  // namespace orvane::ovapp
