#pragma once
// The state behind the transfer library's free functions, held by Transfers
// (transfers.h). Each piece is reached only from its own file, through a
// StateRef held for as long as the piece is used.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/base/owned_state.h"
#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_events.h"
#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/download_store.h"
#include "orvane/transfer/transfers.h"
#include "sharded_map.h"

namespace orvane::transfer::detail {

// download_manager.cpp: the outcome of an anonymous leader, for identical
// requests that joined it.
struct SharedOutcome {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<DownloadOutcome> outcome;
    bool closed = false;

    void finish(std::optional<DownloadOutcome> value) {
        {
            std::lock_guard lock(mutex);
            outcome = std::move(value);
            closed = true;
        }
        ready.notify_all();
    }
    std::optional<DownloadOutcome> wait() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return closed; });
        return outcome;
    }
};

struct TargetEntry {
    std::string request_key;
    std::shared_ptr<SharedOutcome> outcome;
};

struct NetworkAccessSlot {
    std::mutex mutex;
    OvAppNetworkAccess provider;
};

// download_store.cpp: one handle per file, kept while the owner lives: the
// database allows one open per file, and reopening would race a closing
// handle. Keyed by the normalised absolute path.
struct StoreHandles {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<DownloadStore>> handles;
};

struct TransferState {
    ShardedMap<TargetEntry> targets;                          // download_manager.cpp: one start per target path
    NetworkAccessSlot network_access;                          // download_manager.cpp
    std::atomic<BrowserDownloadRetryHandler> browser_retry{nullptr};     // download_manager.cpp
    std::atomic<DownloadPagePathProvider> page_path{nullptr};            // download_events.cpp
    StoreHandles stores;                                       // download_store.cpp
    ShardedMap<DownloadTaskControl> active;                    // download_control.cpp: running tracked downloads
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<TransferState> {
public:
    StateRef();
};

}  // namespace orvane::transfer::detail
