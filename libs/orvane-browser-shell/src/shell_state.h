#pragma once
// The state behind the browser shell's free functions, held by
// BrowserShellState (browser_shell_state.h) and reached through a StateRef.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "orvane/base/owned_state.h"
#include "orvane/base/thread_set.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/browser_shell/history.h"
#include "orvane/messaging/broadcast.h"

namespace orvane::browser_shell::detail {

// history_worker.cpp: the visits and titles waiting for the history worker.
struct RecordVisit {
    std::string url;
    std::string title;
    std::uint64_t visited_at_ms = 0;
};
struct UpdateTitle {
    std::string url;
    std::string title;
};
using HistoryRequest = std::variant<RecordVisit, UpdateTitle>;
struct HistoryRequestQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<HistoryRequest> requests;
    bool stopping = false;  // the worker ends once the queue is empty
};

struct ShellState {
    ShellState() = default;
    ShellState(const ShellState&) = delete;
    ShellState& operator=(const ShellState&) = delete;

    messaging::Broadcast<HistoryWatchEvent> history_feed{kHistoryFeedCapacity};
    messaging::Broadcast<BookmarksSnapshot> bookmarks_feed{kBookmarksFeedCapacity};
    std::mutex history_db_lock;      // history_store.cpp
    std::mutex bookmark_store_lock;  // bookmark_store.cpp
    // bookmark_feed.cpp: installed once by the window host; the first stays.
    std::mutex bookmarks_changed_lock;
    std::shared_ptr<const std::function<void()>> bookmarks_changed_hook;
    HistoryRequestQueue history_requests;
    std::once_flag worker_once;
    bool worker_running = false;
    // The worker runs here and is joined by the owner's end.
    base::ThreadSet worker_threads;
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<ShellState> {
public:
    StateRef();
};

}  // namespace orvane::browser_shell::detail
