#pragma once
// The downloads store: `downloads.kvs` in the "app_state" folder of a host data
// folder, with the tables "downloads" (DownloadRecord JSON) and
// "download_requests" (DownloadRequestContext JSON), both keyed by task id.
//
// One shared handle per file for the process; it keeps every row in memory
// (sharded maps, the source for reads) and announces record changes to its
// listeners (the downloads page). The folder is owner-only (0700) and the
// file 0600: stored requests carry the page's cookie.
//
// Threads: any thread; no lock is held across a database transaction.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/transfer/download_records.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

enum class DownloadChangeKind : std::uint8_t { Started = 0, Progress = 1, Paused = 2, Completed = 3, Failed = 4 };

struct DownloadChange {
    DownloadChangeKind kind = DownloadChangeKind::Started;
    DownloadRecord record;
};

class DownloadStore {
public:
    struct Impl;
    explicit DownloadStore(std::unique_ptr<Impl> impl);
    ~DownloadStore();
    DownloadStore(const DownloadStore&) = delete;
    DownloadStore& operator=(const DownloadStore&) = delete;

    const std::filesystem::path& path() const;
    // Copies of the in-memory records.
    std::optional<DownloadRecord> record(const std::string& task_id) const;
    std::vector<DownloadRecord> records() const;

    // Change listeners: called on the writer's thread after each announced change.
    using Listener = std::function<void(const DownloadChange&)>;
    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t id);

    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The shared handle of `data_dir`/app_state/downloads.kvs, opened (created when
// missing) and loaded on first use. Errors: Io for the folder, Runtime
// "downloads store {step} failed: {error}" for the database.
std::expected<std::shared_ptr<DownloadStore>, TransferError> open_downloads_store(
    const std::filesystem::path& data_dir);

// Writes one record in its own transaction; the in-memory map is not touched.
std::expected<void, TransferError> write_download_record(DownloadStore& store, const DownloadRecord& record);

// Writes the record, refreshes the map and announces the change.
std::expected<void, TransferError> put_download_record(DownloadStore& store, const DownloadRecord& record,
                                                       DownloadChangeKind kind);

// Writes the task's stored request and refreshes the request map.
std::expected<void, TransferError> write_download_request(DownloadStore& store, const std::string& task_id,
                                                          const DownloadRequestContext& request);

// A copy of the task's stored request, if any.
std::optional<DownloadRequestContext> find_stored_request(const DownloadStore& store, const std::string& task_id);

// Brings a record up to date with the disk and the running tasks; writes it
// back (and refreshes the map) only when something changed.
std::expected<DownloadRecord, TransferError> reconcile_download_record(DownloadStore& store, DownloadRecord record,
                                                                       std::int64_t now);

// The task's record reconciled now, or none.
std::expected<std::optional<DownloadRecord>, TransferError> load_download_record(const std::filesystem::path& data_dir,
                                                                                 const std::string& task_id);

// Marks the task's record paused (retry true) with these counts; ok without
// writing when there is no record.
std::expected<void, TransferError> persist_paused_record(const std::filesystem::path& data_dir,
                                                         const std::string& task_id, std::uint64_t downloaded,
                                                         std::optional<std::uint64_t> total);

// Every record reconciled with one "now", newest update first (then newest
// creation, then task id).
std::expected<std::vector<DownloadRecord>, TransferError> list_downloads(const std::filesystem::path& data_dir);

// The resume data kept in a task's stored request.
std::expected<std::optional<ResumeMetadata>, TransferError> load_resume_metadata(const std::filesystem::path& data_dir,
                                                                                 const std::string& task_id);
// Failures are logged and otherwise ignored.
void store_resume_metadata(const std::filesystem::path& data_dir, const std::string& task_id,
                           const ResumeMetadata& metadata);
std::expected<void, TransferError> clear_resume_metadata(const std::filesystem::path& data_dir,
                                                         const std::string& task_id);

}  // namespace orvane::transfer
