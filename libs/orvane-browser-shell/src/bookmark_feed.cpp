// The bookmarks view, its change feed, the bookmarks-changed hook and the
// list and watch commands.
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/shell/shell_runtime.h"
#include "bookmark_input.h"
#include "shell_state.h"
#include "watch_stream.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

using detail::WatchOutcome;
using detail::WatchSender;

WatchOutcome send_view(WatchSender& tx, BookmarksSnapshot snapshot) {
    return detail::send_watch_text(tx, view_json(bookmarks_view(std::move(snapshot))));
}

// Loads, builds and sends under the store lock (the send never waits).
WatchOutcome send_loaded_view(WatchSender& tx, const fs::path& dir) {
    std::lock_guard lock(bookmark_store_lock());
    auto snapshot = load_bookmarks(dir);
    if (!snapshot) return std::unexpected(snapshot.error());
    return send_view(tx, std::move(*snapshot));
}

}  // namespace

messaging::Broadcast<BookmarksSnapshot>& bookmarks_change_feed() { return detail::StateRef()->bookmarks_feed; }

void publish_bookmarks(BookmarksSnapshot snapshot) { (void)bookmarks_change_feed().send(std::move(snapshot)); }

bool install_bookmarks_changed_hook(std::function<void()> hook) {
    auto boxed = std::make_shared<const std::function<void()>>(std::move(hook));
    const detail::StateRef state;
    std::lock_guard lock(state->bookmarks_changed_lock);
    if (state->bookmarks_changed_hook) return false;
    state->bookmarks_changed_hook = std::move(boxed);
    return true;
}

void call_bookmarks_changed_hook() {
    const detail::StateRef state;
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(state->bookmarks_changed_lock);
        hook = state->bookmarks_changed_hook;
    }
    if (hook && *hook) (*hook)();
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
    auto loaded = [dir = context.app_data_dir](WatchSender& tx) { return send_loaded_view(tx, dir); };
    return detail::spawn_feed_watch(
        context.executor, bookmarks_change_feed().subscribe(), std::move(cancel), loaded,
        [](WatchSender& tx, const BookmarksSnapshot& snapshot) { return send_view(tx, snapshot); },
        // A lagging watcher resynchronises from the file.
        [loaded](WatchSender& tx, std::uint64_t) { return loaded(tx); },
        [](WatchSender& tx) { return detail::send_watch_text(tx, "null"); });
}

}  // namespace orvane::browser_shell
