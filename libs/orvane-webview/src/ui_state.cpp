/*
 * Tracks the native web view states of the UI thread and carries out their final close. The tables
 * are thread_local, so a call from another thread sees its own, separate tables. A close is
 * counted per webtag, retried by timer while the view is busy or its parent window is not yet
 * retired, and counted down once teardown is done.
 */
#include <orvane/webview/ui_state.h>

#include <orvane/webview/composition.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/ui_thread.h>

#include "log_targets.h"

#include <orvane/log/logging.h>

#include <unordered_map>

namespace orvane::webview {
namespace {

thread_local std::unordered_map<std::uint64_t, std::shared_ptr<WebViewUiState>> t_ui_states;
thread_local std::unordered_map<std::string, std::uint64_t> t_pending_closes;

void lower_pending_webview_closes(const std::string& webtag) {
    auto it = t_pending_closes.find(webtag);
    if (it == t_pending_closes.end()) return;
    // Entries at zero are erased: with two closes pending, the first takes 2 to 1 and the second
    // removes the entry. A missing entry is left alone, so the count cannot wrap below zero.
    if (--it->second == 0) t_pending_closes.erase(it);
}

// The task captures the key, not the state, so a view closed in the meantime is simply not found.
void retry_close_later(std::uint64_t ui_key, Clock::time_point deadline) {
    schedule_ui_timer_task(ui_clock_now() + kCloseRetryDelay,
                           [ui_key, deadline] { finish_webview_close(ui_key, deadline); });
}

}  // namespace

std::shared_ptr<WebViewUiState> find_webview_ui_state(std::uint64_t ui_key) {
    auto it = t_ui_states.find(ui_key);
    return it == t_ui_states.end() ? nullptr : it->second;
}

std::shared_ptr<WebViewUiState> find_webview_ui_state_by_identity(std::uint64_t native_identity) {
    for (const auto& [key, state] : t_ui_states)
        if (state->native_identity == native_identity) return state;
    return nullptr;
}

void insert_webview_ui_state(std::shared_ptr<WebViewUiState> state) {
    const auto key = state->ui_key;
    t_ui_states[key] = std::move(state);
}

bool ui_command_in_progress(std::uint64_t ui_key) {
    auto state = find_webview_ui_state(ui_key);
    return state && state->in_use;
}

std::uint64_t pending_webview_closes(std::string_view webtag) {
    auto it = t_pending_closes.find(std::string(webtag));
    return it == t_pending_closes.end() ? 0 : it->second;
}

// A new entry starts at 0, so the first raise makes it 1.
void raise_pending_webview_closes(std::string_view webtag) { ++t_pending_closes[std::string(webtag)]; }

void finish_webview_close(std::uint64_t ui_key, Clock::time_point deadline) {
    auto state = find_webview_ui_state(ui_key);
    if (!state) return;
    // A command is still using the view; this retry does not look at the deadline.
    if (state->in_use) {
        retry_close_later(ui_key, deadline);
        return;
    }
    auto host = webview_native_view_host();
    const WindowHandle own = state->own_window != WindowHandle::Null ? state->own_window
                             : state->parent                          ? state->parent->get()
                                                                      : WindowHandle::Null;
    if (host) {
        bool pending = false;
        if (auto retiring = host->retire_parent_window(own); !retiring) {
            orvane::log::warn(kTargetController, "Windows parent retirement could not park controllers: {}",
                              to_string(retiring.error()));
            // A failed attempt counts as pending, so it is retried until the deadline like an
            // unfinished one.
            pending = true;
        } else {
            pending = *retiring;
        }
        if (pending) {
            if (ui_clock_now() < deadline) {
                retry_close_later(ui_key, deadline);
                return;
            }
            orvane::log::warn(kTargetController,
                              "Windows parent retirement timed out; destroying the parent anyway");
        }
    }
    state->closed = true;
    state->queue->set_direct_lane(nullptr);
    state->queue->clear();
    // Erased before the controller is closed, so a lookup made during the teardown no longer finds
    // the view; the local pointer keeps the state alive.
    t_ui_states.erase(ui_key);
    if (state->controller) {
        // The engine needs the controller for this, so it comes before the reset.
        if (state->engine) state->engine->finish_close(*state->controller);
        state->controller.reset();
    }
    if (auto hosting = composition_hosting()) hosting->release(state->native_identity);
    if (host && own != WindowHandle::Null) host->release_parent_window(state->webtag, own);
    // Lowered last, so pending_webview_closes() counts this close until the teardown is complete.
    lower_pending_webview_closes(state->webtag);
}

}  // namespace orvane::webview
