// The history change feed and the history watch command.
#include "orvane/browser_shell/history.h"
#include "shell_state.h"
#include "watch_stream.h"

namespace orvane::browser_shell {
namespace {

// Reads and sends a snapshot under the lock (the send never waits).
detail::WatchOutcome send_history_snapshot(detail::WatchSender& tx, const std::filesystem::path& dir) {
    std::lock_guard lock(history_db_lock());
    auto entries = load_history_snapshot(dir);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return detail::send_watch_text(tx, history_event_json(HistoryWatchEvent::snapshot(std::move(*entries))));
}

}  // namespace

messaging::Broadcast<HistoryWatchEvent>& history_change_feed() { return detail::StateRef()->history_feed; }

void publish_history_event(HistoryWatchEvent event) { (void)history_change_feed().send(std::move(event)); }

std::size_t history_feed_subscriber_count() { return history_change_feed().receiver_count(); }

WatchReceiver watch_history(const CommandContext& context, const CommandInput&, CancelSignal cancel) {
    auto snapshot = [dir = context.app_data_dir](detail::WatchSender& tx) { return send_history_snapshot(tx, dir); };
    return detail::spawn_feed_watch(
        context.executor, history_change_feed().subscribe(), std::move(cancel), snapshot,
        [](detail::WatchSender& tx, const HistoryWatchEvent& event) {
            return detail::send_watch_text(tx, history_event_json(event));
        },
        // A lagging watcher resynchronises from the database.
        [snapshot](detail::WatchSender& tx, std::uint64_t) { return snapshot(tx); },
        // The feed is never closed; nothing more can come.
        [](detail::WatchSender&) { return detail::WatchOutcome(); });
}

}  // namespace orvane::browser_shell
