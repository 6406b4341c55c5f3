// The bookmarks view, its change feed, the bookmarks-changed hook and the
// list and watch commands.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/base/once_slot.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/messaging/async_broadcast.h"
#include "orvane/shell/shell_runtime.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

constinit base::OnceSlot<std::function<void()>> g_changed_hook;

using WatchSender = messaging::ChannelSender<WatchMessage>;
using Outcome = std::expected<void, OvAppError>;

Outcome send_view(WatchSender& tx, BookmarksSnapshot snapshot) {
    if (!tx.try_send(WatchMessage(view_json(bookmarks_view(std::move(snapshot))))))
        return std::unexpected(OvAppError::bridge("Stream closed"));
    return {};
}

// Loads, builds and sends under the store lock (the send never waits).
Outcome send_loaded_view(WatchSender& tx, const fs::path& dir) {
    std::lock_guard lock(bookmark_store_lock());
    auto snapshot = load_bookmarks(dir);
    if (!snapshot) return std::unexpected(snapshot.error());
    return send_view(tx, std::move(*snapshot));
}

asio::awaitable<Outcome> watch_loop(WatchSender& tx, messaging::BroadcastReceiver<BookmarksSnapshot>& feed,
                                    const fs::path& dir, ovapp::bridge::Signal& cancel) {
    if (auto first = send_loaded_view(tx, dir); !first) co_return first;
    for (;;) {
        auto next = co_await messaging::receive_or_cancel(feed, cancel);
        if (!next) co_return Outcome();
        Outcome sent;
        if (*next) {
            sent = send_view(tx, std::move(**next));
        } else if (next->error().kind == messaging::BroadcastRecvError::Kind::Lagged) {
            sent = send_loaded_view(tx, dir);  // resynchronise from the file
        } else {
            if (!tx.try_send(WatchMessage(std::string("null"))))
                co_return std::unexpected(OvAppError::bridge("Stream closed"));
            co_return Outcome();
        }
        if (!sent) co_return sent;
    }
}

asio::awaitable<void> watch_task(WatchSender tx, fs::path dir, CancelSignal cancel) {
    // Subscribed first, so that no change made from now on is missed.
    auto feed = bookmarks_change_feed().subscribe();
    auto outcome = co_await watch_loop(tx, feed, dir, *cancel);
    if (!outcome) (void)tx.try_send(WatchMessage(std::unexpected(std::move(outcome.error()))));
}

}  // namespace

messaging::Broadcast<BookmarksSnapshot>& bookmarks_change_feed() {
    static auto* feed = new messaging::Broadcast<BookmarksSnapshot>(kBookmarksFeedCapacity);  // lives for the process
    return *feed;
}

void publish_bookmarks(BookmarksSnapshot snapshot) { (void)bookmarks_change_feed().send(std::move(snapshot)); }

bool install_bookmarks_changed_hook(std::function<void()> hook) {
    return g_changed_hook.set(std::make_unique<std::function<void()>>(std::move(hook))).second;
}

void call_bookmarks_changed_hook() {
    if (const auto* hook = g_changed_hook.get(); hook && *hook) (*hook)();
}

BookmarksView bookmarks_view(BookmarksSnapshot snapshot) {
    BookmarksView view{snapshot.version, std::move(snapshot.groups), std::move(snapshot.entries), {}};
    if (auto pins = shell::current_pins()) {
        for (auto& pin : *pins)
            if (pin.kind == shell::ShellPinTarget::Kind::Bookmark) view.pinned_ids.push_back(std::move(pin.key));
    }
    return view;
}

CommandResult list_bookmarks(const CommandContext& context, const CommandInput&, CancelSignal) {
    std::lock_guard lock(bookmark_store_lock());
    auto snapshot = load_bookmarks(context.app_data_dir);
    if (!snapshot) return std::unexpected(snapshot.error());
    return view_json(bookmarks_view(std::move(*snapshot)));
}

WatchReceiver watch_bookmarks(const CommandContext& context, const CommandInput&, CancelSignal cancel) {
    auto [tx, rx] = messaging::unbounded_channel<WatchMessage>();
    // Without a signal the watch ends at its first send after the receiver is gone.
    if (!cancel) cancel = std::make_shared<ovapp::bridge::Signal>();
    asio::co_spawn(context.executor, watch_task(std::move(tx), context.app_data_dir, std::move(cancel)),
                   asio::detached);
    return std::move(rx);
}

}  // namespace orvane::browser_shell
