#pragma once
// The downloads store: `downloads.kvs` in the "app_state" folder of a base
// folder, with the tables "downloads" (DownloadRecord JSON) and
// "download_requests" (DownloadRequestContext JSON), both keyed by task id.
//
// One shared handle per file for the process; it keeps every row in memory
// (the source for reads) and publishes record changes on a broadcast of 128
// events: a subscriber that falls behind loses the oldest, a save never waits
// for it. The folder is owner-only (0700) and the file 0600: stored requests
// carry the page's cookie.
//
// Threads: any thread; no lock is held across a database transaction.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/log/broadcast.h"
#include "orvane/transfer/download_records.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

enum class DownloadEventKind : std::uint8_t { Started, Progress, Paused, Completed, Failed, Removed, Cleared };
// "started", "progress", "paused", "completed", "failed", "removed", "cleared".
std::string_view to_string(DownloadEventKind kind);

// One change of the store.
struct DownloadEvent {
    DownloadEventKind kind = DownloadEventKind::Started;
    std::optional<DownloadRecord> download;    // the record as saved (the five download kinds)
    std::optional<std::string> task_id;        // removed
    std::optional<std::uint64_t> removed_count;  // cleared

    friend bool operator==(const DownloadEvent&, const DownloadEvent&) = default;
};

inline constexpr std::size_t kDownloadEventCapacity = 128;

class DownloadStore {
public:
    struct Impl;
    explicit DownloadStore(std::unique_ptr<Impl> impl);
    ~DownloadStore();
    DownloadStore(const DownloadStore&) = delete;
    DownloadStore& operator=(const DownloadStore&) = delete;

    const std::filesystem::path& path() const;
    // Copies of every in-memory record, in no order.
    std::vector<DownloadRecord> records() const;

    // Receives every event sent after subscribing.
    log::BroadcastReceiver<DownloadEvent> subscribe();

    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The shared store of `base_dir`/app_state/downloads.kvs, opened (created when
// missing) and read on first use. Errors: Io for the folder, Json for a row
// that does not read, Runtime "downloads store {step} failed: {cause}".
std::expected<std::shared_ptr<DownloadStore>, TransferError> open_downloads_store(
    const std::filesystem::path& base_dir);

std::optional<DownloadRecord> get_download_record(const DownloadStore& store, const std::string& task_id);
std::optional<DownloadRequestContext> get_download_request(const DownloadStore& store, const std::string& task_id);

// Writes one record in its own transaction; the in-memory map is not touched.
std::expected<void, TransferError> write_download_record(DownloadStore& store, const DownloadRecord& record);
// Writes the record, then the map, then publishes the change.
std::expected<void, TransferError> save_download_record(DownloadStore& store, const DownloadRecord& record,
                                                        DownloadEventKind kind);
// The map, then the change, without writing the row: the row keeps an older
// state until a later save (a running download's progress between its writes).
void publish_download_record(DownloadStore& store, const DownloadRecord& record, DownloadEventKind kind);
// Writes the task's request context, then the map; publishes nothing.
std::expected<void, TransferError> write_download_request(DownloadStore& store, const std::string& task_id,
                                                          DownloadRequestContext request);

// Brings a record up to date with the target file, its in-progress file and
// the running tasks; writes it back (and refreshes the map, without an event)
// only when something changed.
std::expected<DownloadRecord, TransferError> reconcile_download_records(DownloadStore& store, DownloadRecord record,
                                                                        std::int64_t now);

// By base folder: the task's record reconciled now, its request context, its
// resume data (none when no context is stored).
std::expected<std::optional<DownloadRecord>, TransferError> load_download_record(const std::filesystem::path& base_dir,
                                                                                 const std::string& task_id);
std::expected<std::optional<DownloadRequestContext>, TransferError> load_download_request(
    const std::filesystem::path& base_dir, const std::string& task_id);
std::expected<std::optional<ResumeMetadata>, TransferError> load_resume_metadata(const std::filesystem::path& base_dir,
                                                                                 const std::string& task_id);

// Listing order: newest update first, then newest creation, then task id.
void sort_download_records(std::vector<DownloadRecord>& records);

// Every record reconciled with one "now", in listing order.
std::expected<std::vector<DownloadRecord>, TransferError> list_downloads(const std::filesystem::path& base_dir);

// The downloads page's commands: delete one task's rows (refused for a running
// task: "active downloads cannot be removed from history"), or every completed
// record's, in one transaction; then the maps; then a removed / cleared event.
// Removing one task deletes its in-progress file first (unless another stored
// or running download holds that file); a finished file stays.
std::expected<void, TransferError> remove_download(DownloadStore& store, const std::string& task_id);
std::expected<std::uint64_t, TransferError> clear_completed_downloads(DownloadStore& store);

}  // namespace orvane::transfer
