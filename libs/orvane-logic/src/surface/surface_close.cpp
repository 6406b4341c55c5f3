#include "orvane/logic/surface_close.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "process_state.h"

namespace orvane::logic {
namespace {

constexpr std::string_view kSurfaceLogTarget = "orvane_logic::surface";

using detail::CloseWaiterEntry;
using detail::SurfaceRegistry;
using detail::VisibilityWatcher;

std::atomic<std::uint64_t> next_waiter_token{1};

// Takes the entries of `id` out of the registry.
template <typename Entry>
std::vector<Entry> take_entries(SurfaceRegistry<Entry>& registry, std::string_view id) {
    std::lock_guard lock(registry.mutex);
    auto it = registry.entries.find(id);
    if (it == registry.entries.end()) return {};
    auto taken = std::move(it->second);
    registry.entries.erase(it);
    return taken;
}

}  // namespace

std::string_view normalize_close_reason(std::string_view surface_id, std::optional<std::string_view> reason) {
    const auto trimmed = base::trim_white_space(reason.value_or(""));
    if (trimmed.empty()) return "unknown";
    if (trimmed == "surface_failed") return "failed";
    for (const auto known : kSurfaceCloseReasons)
        if (trimmed == known) return known;
    log::warn(kSurfaceLogTarget, "unknown surface close reason: surface_id={}, reason={}", surface_id, trimmed);
    return "unknown";
}

void SurfaceVisibilityChannel::send(bool visible) {
    std::function<void(bool)> deliver;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (!deliver_) values_.push_back(visible);
        else deliver = deliver_;
    }
    if (deliver) deliver(visible);
    else ready_.notify_all();
}

void SurfaceVisibilityChannel::close() {
    std::function<void(bool)> dropped;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped = std::move(deliver_);
        deliver_ = nullptr;
    }
    ready_.notify_all();
}

void SurfaceVisibilityChannel::listen(std::function<void(bool)> deliver) {
    std::deque<bool> queued;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        deliver_ = deliver;
        queued = std::exchange(values_, {});
    }
    for (const bool value : queued) deliver(value);
}

std::optional<bool> SurfaceVisibilityChannel::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !values_.empty(); });
    if (values_.empty()) return std::nullopt;
    const bool value = values_.front();
    values_.pop_front();
    return value;
}

bool SurfaceVisibilityChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<SurfaceVisibilityChannel> watch_surface_visibility(std::string_view surface_id, bool visible) {
    auto channel = std::make_shared<SurfaceVisibilityChannel>();
    detail::StateRef state;
    auto& r = state->visibility_watchers;
    std::lock_guard lock(r.mutex);
    auto it = r.entries.try_emplace(std::string(surface_id)).first;
    std::erase_if(it->second, [](const VisibilityWatcher& watcher) { return watcher.channel->closed(); });
    it->second.push_back({channel, visible});
    return channel;
}

void unwatch_surface_visibility(std::string_view surface_id, const std::shared_ptr<SurfaceVisibilityChannel>& channel) {
    channel->close();
    detail::StateRef state;
    auto& r = state->visibility_watchers;
    std::lock_guard lock(r.mutex);
    const auto it = r.entries.find(surface_id);
    if (it == r.entries.end()) return;
    std::erase_if(it->second, [&](const VisibilityWatcher& watcher) { return watcher.channel == channel; });
    if (it->second.empty()) r.entries.erase(it);
}

void report_surface_visibility(std::string_view surface_id, bool visible) {
    std::vector<std::shared_ptr<SurfaceVisibilityChannel>> changed;
    {
        detail::StateRef state;
        auto& r = state->visibility_watchers;
        std::lock_guard lock(r.mutex);
        if (auto it = r.entries.find(surface_id); it != r.entries.end())
            for (auto& watcher : it->second)
                if (watcher.last != visible) {
                    watcher.last = visible;
                    changed.push_back(watcher.channel);
                }
    }
    for (const auto& channel : changed) channel->send(visible);
}

void record_surface_visibility(std::string_view surface_id, bool visible) {
    detail::StateRef state;
    auto& r = state->visibility_watchers;
    std::lock_guard lock(r.mutex);
    if (auto it = r.entries.find(surface_id); it != r.entries.end())
        for (auto& watcher : it->second) watcher.last = visible;
}

std::future<std::string> wait_for_surface_close(std::string_view surface_id) {
    auto waiter = std::make_shared<std::promise<std::string>>();
    auto future = waiter->get_future();
    (void)register_close_waiter(surface_id, [waiter](std::string reason) { waiter->set_value(std::move(reason)); });
    return future;
}

std::uint64_t register_close_waiter(std::string_view surface_id, SurfaceCloseWaiter waiter) {
    const auto token = next_waiter_token.fetch_add(1);
    detail::StateRef state;
    auto& r = state->close_waiters;
    std::lock_guard lock(r.mutex);
    r.entries.try_emplace(std::string(surface_id)).first->second.push_back({token, std::move(waiter)});
    return token;
}

void remove_close_waiter(std::uint64_t token) {
    SurfaceCloseWaiter removed;  // released after the lock
    detail::StateRef state;
    auto& r = state->close_waiters;
    std::lock_guard lock(r.mutex);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
        auto& list = it->second;
        const auto found = std::ranges::find(list, token, &CloseWaiterEntry::token);
        if (found == list.end()) continue;
        removed = std::move(found->waiter);
        list.erase(found);
        if (list.empty()) r.entries.erase(it);
        return;
    }
}

void drop_surface_close_waiters(std::string_view surface_id) {
    detail::StateRef state;
    (void)take_entries(state->close_waiters, surface_id);
}

void move_surface_close_waiters(std::string_view from, std::string_view to) {
    if (from == to) return;
    detail::StateRef state;
    auto& r = state->close_waiters;
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(from);
    if (it == r.entries.end()) return;
    auto moved = std::move(it->second);
    r.entries.erase(it);
    auto& target = r.entries.try_emplace(std::string(to)).first->second;
    std::move(moved.begin(), moved.end(), std::back_inserter(target));
}

bool notify_surface_closed(std::string_view surface_id, std::string_view reason) {
    const auto id = base::trim_white_space(surface_id);
    if (id.empty()) return false;
    std::vector<CloseWaiterEntry> woken;
    {
        detail::StateRef state;
        for (const auto& watcher : take_entries(state->visibility_watchers, id)) watcher.channel->close();
        woken = take_entries(state->close_waiters, id);
    }
    if (woken.empty()) return false;
    const std::string normalized(normalize_close_reason(id, reason));
    for (const auto& entry : woken) entry.waiter(normalized);
    return true;
}

}  // namespace orvane::logic
