/*
 * Serializes chrome changes per app and carries out the push of one change. A coroutine takes the
 * app's lock through take_chrome_lock and keeps the returned guard while it changes the page state
 * and awaits push_page_chrome_change. Waiters are parked on timers and resumed in arrival order
 * when the guard before them is destroyed. The error helpers turn refusals and core errors into
 * script errors.
 */
#include "ui/page_chrome_update.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "process_state.h"

namespace orvane::logic::ui {

// The mutex guards the two other fields and is held only briefly; `held` is the lock that lasts
// across awaits. While anyone is waiting, `held` is true.
struct ChromeLock {
    std::mutex mutex;
    bool held = false;
    std::deque<std::shared_ptr<asio::steady_timer>> waiting;
};

namespace {

// The table keeps only weak references, so a lock lives as long as a guard or a waiter refers to
// it. The next caller after that gets a fresh, unheld one.
std::shared_ptr<ChromeLock> chrome_lock_of(const std::string& app_id) {
    logic::detail::StateRef state;
    auto& locks = state->chrome_locks;
    std::lock_guard guard(locks.mutex);
    auto& slot = locks.by_app[app_id];
    auto lock = slot.lock();
    if (!lock) slot = lock = std::make_shared<ChromeLock>();
    return lock;
}

}  // namespace

ChromeGuard::~ChromeGuard() {
    // A moved-from guard has no lock left and must not release it a second time.
    if (!lock_) return;
    std::lock_guard guard(lock_->mutex);
    if (lock_->waiting.empty()) {
        lock_->held = false;
        return;
    }
    // `held` stays true during the handover. If it were cleared, a newcomer could take the lock
    // before the woken waiter runs.
    auto next = std::move(lock_->waiting.front());
    lock_->waiting.pop_front();
    // The cancel is posted to the waiter's executor, because cancelling a timer that nobody awaits
    // yet has no effect, and this timer never expires by itself.
    asio::post(next->get_executor(), [next] { next->cancel(); });
}

asio::awaitable<ChromeGuard> take_chrome_lock(const std::string& app_id) {
    auto lock = chrome_lock_of(app_id);
    std::shared_ptr<asio::steady_timer> turn;
    {
        std::lock_guard guard(lock->mutex);
        if (!lock->held) {
            lock->held = true;
        } else {
            turn = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                        asio::steady_timer::time_point::max());
            lock->waiting.push_back(turn);
        }
    }
    // The holder hands the lock over by cancelling this waiter's timer.
    if (turn) {
        std::error_code handed_over;
        // Cancellation is the normal wake-up here. Without redirect_error it would be thrown as an
        // exception.
        co_await turn->async_wait(asio::redirect_error(asio::use_awaitable, handed_over));
    }
    co_return ChromeGuard(std::move(lock));
}

std::expected<void, std::string> reject_unknown_keys(const nlohmann::json& object,
                                                     std::initializer_list<std::string_view> keys) {
    // Only the first unknown key is named. With "title" allowed, {"title":"a","tint":1} gives
    // "unknown field `tint`".
    for (const auto& [key, value] : object.items())
        if (std::ranges::find(keys, key) == keys.end()) return std::unexpected(fmt::format("unknown field `{}`", key));
    return {};
}

asio::awaitable<std::expected<vesk::Value, ApiError>> refused_chrome_call(ApiError error) {
    co_return std::unexpected(std::move(error));
}

ApiError chrome_error(const ovapp::OvAppError& error) {
    const auto text = ovapp::to_string(error);
    switch (error.kind) {
        case ovapp::OvAppError::Kind::InvalidParameter: return js_error_invalid_arg(text);
        case ovapp::OvAppError::Kind::ResourceNotFound: return js_error_invalid_state(text);
        default: return js_error_internal(text);
    }
}

asio::awaitable<std::expected<void, ApiError>> push_page_chrome_change(std::shared_ptr<ovapp::OvApp> app,
                                                                       std::shared_ptr<ovapp::PageInstance> page) {
    // Revision and appearance are read before the first await, so both describe the moment the
    // push began. If the confirmation fails, nothing is sent to the page.
    const auto revision = ovapp::next_page_revision(*app);
    const bool dark = ovapp::current_appearance_state(*app).dark;
    auto confirming = ovapp::confirm_ui_update(app->app_id());
    if (auto confirmed = co_await std::move(confirming); !confirmed)
        co_return std::unexpected(js_error_internal(platform::to_string(confirmed.error())));
    auto updating = ovapp::update_page_chrome(app, page, revision, dark);
    if (auto updated = co_await std::move(updating); !updated) co_return std::unexpected(chrome_error(updated.error()));
    co_return std::expected<void, ApiError>();
}

}  // namespace orvane::logic::ui
