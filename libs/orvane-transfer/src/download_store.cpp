#include "orvane/transfer/download_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "orvane/app_context/utilities.h"
#include "orvane/base/kv_store.h"
#include "orvane/base/text.h"
#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_names.h"
#include "file_probe.h"
#include "process_state.h"
#include "sharded_map.h"

namespace orvane::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordsTable = "downloads";
constexpr std::string_view kRequestsTable = "download_requests";
constexpr std::string_view kTables[] = {kRecordsTable, kRequestsTable};

TransferError store_error(std::string_view step, const std::string& error) {
    return {TransferError::Kind::Runtime, fmt::format("downloads store {} failed: {}", step, error)};
}

}  // namespace

struct DownloadStore::Impl {
    fs::path path;
    std::shared_ptr<base::KvStore> db;
    detail::ShardedMap<DownloadRecord> records;
    detail::ShardedMap<DownloadRequestContext> requests;
    log::Broadcast<DownloadEvent> changes{kDownloadEventCapacity};

    // One put in its own write transaction, with the steps' texts.
    std::expected<void, TransferError> put(std::string_view table_name, const std::string& key,
                                           const std::string& value, std::string_view open_step,
                                           std::string_view write_step, std::string_view commit_step) {
        auto table = db->table(table_name);
        auto txn = db->begin_write();
        if (!txn) return std::unexpected(store_error("begin write transaction", txn.error().message));
        if (!table) return std::unexpected(store_error(open_step, table.error().message));
        if (auto put = txn->put(*table, key, value); !put)
            return std::unexpected(store_error(write_step, put.error().message));
        if (auto done = txn->commit(); !done) return std::unexpected(store_error(commit_step, done.error().message));
        return {};
    }
};

DownloadStore::DownloadStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DownloadStore::~DownloadStore() = default;
const fs::path& DownloadStore::path() const { return impl_->path; }
std::vector<DownloadRecord> DownloadStore::records() const {
    std::vector<DownloadRecord> out;
    impl_->records.for_each([&](const std::string&, const DownloadRecord& r) { out.push_back(r); });
    return out;
}
log::BroadcastReceiver<DownloadEvent> DownloadStore::subscribe() { return impl_->changes.subscribe(); }

std::string_view to_string(DownloadEventKind kind) {
    static constexpr std::string_view kWords[] = {"started", "progress", "paused", "completed",
                                                  "failed",  "removed",  "cleared"};
    return kWords[static_cast<std::size_t>(kind)];
}

namespace {

std::expected<std::shared_ptr<DownloadStore>, TransferError> open_store_file(const fs::path& data_dir) {
    const fs::path dir = app_context::join_app_state_dir(data_dir);
    const fs::path file = app_context::app_state_file_path(data_dir, "downloads.kvs");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(TransferError{TransferError::Kind::Io, ec.message()});
    // Stored requests hold the page's cookie: the folder and the file are the owner's alone.
    ::chmod(dir.c_str(), 0700);
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    const bool existed = fs::exists(file, ec);
    auto opened = base::KvStore::open(file, kTables);
    if (!opened) {
        const auto& e = opened.error();
        std::string_view step = existed ? "open database" : "create database";
        if (e.step == base::KvOpenError::Step::BeginTransaction) step = "begin write transaction";
        if (e.step == base::KvOpenError::Step::OpenTable)
            step = e.table_index == 0 ? "open downloads table" : "open download requests table";
        if (e.step == base::KvOpenError::Step::Commit) step = "commit downloads table creation";
        return std::unexpected(store_error(step, e.error.message));
    }
    ::chmod((file.native() + "-lock").c_str(), 0600);
    auto impl = std::make_unique<DownloadStore::Impl>();
    impl->path = file;
    impl->db = std::move(*opened);

    auto txn = impl->db->begin_read();
    if (!txn) return std::unexpected(store_error("begin read transaction", txn.error().message));
    std::optional<TransferError> failure;
    auto load = [&](std::string_view table_name, std::string_view open_step, std::string_view iterate_step,
                    auto decode, auto& map) -> bool {
        auto table = impl->db->table(table_name);
        if (!table) {
            failure = store_error(open_step, table.error().message);
            return false;
        }
        auto walked = txn->for_each(*table, [&](std::string_view key, std::string_view value) {
            auto decoded = decode(value);
            if (!decoded) {
                failure = std::move(decoded.error());
                return false;
            }
            map.put(std::string(key), std::move(*decoded));
            return true;
        });
        if (!walked && !failure) failure = store_error(iterate_step, walked.error().message);
        return !failure;
    };
    if (!load(kRecordsTable, "open downloads table", "iterate downloads", &decode_download_record, impl->records) ||
        !load(kRequestsTable, "open download requests table", "iterate download requests", &decode_download_request,
              impl->requests))
        return std::unexpected(*failure);
    return std::make_shared<DownloadStore>(std::move(impl));
}

}  // namespace

std::expected<std::shared_ptr<DownloadStore>, TransferError> open_downloads_store(const fs::path& base_dir) {
    // One handle per file while the owner lives; "a/../b" and "b" share one.
    std::error_code ec;
    fs::path key = fs::absolute(base_dir, ec).lexically_normal();
    if (ec) key = base_dir.lexically_normal();
    const detail::StateRef state;
    auto& stores = state->stores;
    std::lock_guard lock(stores.mutex);
    if (auto it = stores.handles.find(key); it != stores.handles.end()) return it->second;
    auto opened = open_store_file(key);
    if (!opened) return opened;
    stores.handles[key] = *opened;
    return opened;
}

std::optional<DownloadRecord> get_download_record(const DownloadStore& store, const std::string& task_id) {
    return store.impl().records.get(task_id);
}

std::optional<DownloadRequestContext> get_download_request(const DownloadStore& store, const std::string& task_id) {
    return store.impl().requests.get(task_id);
}

std::expected<void, TransferError> write_download_record(DownloadStore& store, const DownloadRecord& record) {
    return store.impl().put(kRecordsTable, record.task_id, encode_download_record(record), "open downloads table",
                            "write download", "commit download write");
}

std::expected<void, TransferError> save_download_record(DownloadStore& store, const DownloadRecord& record,
                                                        DownloadEventKind kind) {
    if (auto written = write_download_record(store, record); !written) return written;
    publish_download_record(store, record, kind);
    return {};
}

void publish_download_record(DownloadStore& store, const DownloadRecord& record, DownloadEventKind kind) {
    store.impl().records.put(record.task_id, record);
    // Never waits: a subscriber that lags loses the oldest events.
    store.impl().changes.send(DownloadEvent{kind, record, std::nullopt, std::nullopt});
}

std::expected<void, TransferError> write_download_request(DownloadStore& store, const std::string& task_id,
                                                          DownloadRequestContext request) {
    auto written = store.impl().put(kRequestsTable, task_id, encode_download_request(request),
                                    "open download requests table", "write download request",
                                    "commit download request write");
    if (!written) return written;
    store.impl().requests.put(task_id, std::move(request));
    return {};
}

namespace {

using detail::exists_no_follow;
using detail::regular_file_size;

}  // namespace

std::expected<DownloadRecord, TransferError> reconcile_download_records(DownloadStore& store, DownloadRecord r,
                                                                        std::int64_t now) {
    const DownloadRecord before = r;
    const fs::path target(r.target_path);
    const fs::path partial = download_part_path(target);
    const bool t = exists_no_follow(target);
    const bool p = exists_no_follow(partial);
    auto grow_from = [&](const fs::path& path) {
        if (auto size = regular_file_size(path)) r.downloaded_bytes = std::max(r.downloaded_bytes, *size);
    };
    auto complete = [&] {
        if (auto size = regular_file_size(target)) {
            r.downloaded_bytes = *size;
            r.total_bytes = r.total_bytes ? std::max(*r.total_bytes, *size) : *size;
        }
        r.status = DownloadStatus::Completed;
        r.error.reset();
        if (!r.completed_at) r.completed_at = now;
        r.updated_at = now;
    };
    auto removed = [&] {
        r.status = DownloadStatus::Removed;
        r.error = "File removed from disk";
        r.updated_at = now;
    };
    switch (r.status) {
        case DownloadStatus::Downloading:
            if (is_download_task_active(r.task_id)) {
                grow_from(partial);
            } else if (t) {
                complete();
            } else if (p) {
                grow_from(partial);
                r.status = DownloadStatus::Failed;
                r.error = "Download interrupted";
                r.completed_at.reset();
                r.updated_at = now;
            } else {
                removed();
                r.completed_at.reset();
            }
            break;
        case DownloadStatus::Paused:
            if (p) {
                grow_from(partial);
                r.error.reset();
                r.retry = true;
                r.completed_at.reset();
            } else if (t) {
                complete();
                r.retry = false;
            } else {
                removed();
                r.retry = false;
                r.completed_at.reset();
            }
            break;
        case DownloadStatus::Completed:
            if (!t) removed();
            break;
        case DownloadStatus::Failed:
            if (!t && !p) {
                const bool has_message = r.error && !base::is_blank(*r.error);
                r.status = DownloadStatus::Removed;
                if (!has_message) r.error = "File removed from disk";
                r.updated_at = now;
            }
            break;
        case DownloadStatus::Removed: break;
    }
    r.retry = get_download_request(store, r.task_id).has_value() &&
              (r.status == DownloadStatus::Paused || r.status == DownloadStatus::Failed);
    if (r == before) return r;
    if (auto written = write_download_record(store, r); !written) return std::unexpected(written.error());
    store.impl().records.put(r.task_id, r);
    return r;
}

std::expected<std::optional<DownloadRecord>, TransferError> load_download_record(const fs::path& data_dir,
                                                                                 const std::string& task_id) {
    auto store = open_downloads_store(data_dir);
    if (!store) return std::unexpected(store.error());
    auto record = get_download_record(**store, task_id);
    if (!record) return std::optional<DownloadRecord>{};
    auto reconciled = reconcile_download_records(**store, std::move(*record), unix_millis_now());
    if (!reconciled) return std::unexpected(reconciled.error());
    return std::optional<DownloadRecord>(std::move(*reconciled));
}

std::expected<std::vector<DownloadRecord>, TransferError> list_downloads(const fs::path& data_dir) {
    auto store = open_downloads_store(data_dir);
    if (!store) return std::unexpected(store.error());
    const auto now = unix_millis_now();
    std::vector<DownloadRecord> out;
    for (auto& record : (*store)->records()) {
        auto reconciled = reconcile_download_records(**store, std::move(record), now);
        if (!reconciled) return std::unexpected(reconciled.error());
        out.push_back(std::move(*reconciled));
    }
    sort_download_records(out);
    return out;
}

void sort_download_records(std::vector<DownloadRecord>& records) {
    std::ranges::stable_sort(records, [](const DownloadRecord& a, const DownloadRecord& b) {
        if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.task_id < b.task_id;
    });
}

std::expected<std::optional<DownloadRequestContext>, TransferError> load_download_request(const fs::path& base_dir,
                                                                                          const std::string& task_id) {
    auto store = open_downloads_store(base_dir);
    if (!store) return std::unexpected(store.error());
    return get_download_request(**store, task_id);
}

std::expected<std::optional<ResumeMetadata>, TransferError> load_resume_metadata(const fs::path& base_dir,
                                                                                 const std::string& task_id) {
    auto request = load_download_request(base_dir, task_id);
    if (!request) return std::unexpected(request.error());
    if (!*request) return std::optional<ResumeMetadata>{};
    return std::optional<ResumeMetadata>((*request)->resume);
}

namespace {

// A removed row takes its in-progress bytes with it, unless another stored
// download or a running one holds the same file. Deleted before the row: on a
// full disk the store's own commit needs the room.
void drop_partial_file(const DownloadStore& store, const std::string& task_id) {
    const auto record = get_download_record(store, task_id);
    if (!record || record->target_path.empty()) return;
    const auto shares_file = [&](const DownloadRecord& r) {
        return r.task_id != task_id && r.target_path == record->target_path &&
               r.status != DownloadStatus::Completed && r.status != DownloadStatus::Removed;
    };
    if (std::ranges::any_of(store.records(), shares_file)) return;
    if (detail::StateRef()->targets.contains(record->target_path)) return;
    ::unlink(download_part_path(fs::path(record->target_path)).c_str());
}

}  // namespace

std::expected<void, TransferError> remove_download(DownloadStore& store, const std::string& task_id) {
    if (is_download_task_active(task_id))
        return std::unexpected(
            TransferError{TransferError::Kind::UnsupportedOperation, "active downloads cannot be removed from history"});
    drop_partial_file(store, task_id);
    auto& impl = store.impl();
    auto txn = impl.db->begin_write();
    if (!txn) return std::unexpected(store_error("begin write transaction", txn.error().message));
    auto records = impl.db->table(kRecordsTable);
    if (!records) return std::unexpected(store_error("remove download", records.error().message));
    if (auto erased = txn->erase(*records, task_id); !erased)
        return std::unexpected(store_error("remove download", erased.error().message));
    auto requests = impl.db->table(kRequestsTable);
    if (!requests) return std::unexpected(store_error("remove download request", requests.error().message));
    if (auto erased = txn->erase(*requests, task_id); !erased)
        return std::unexpected(store_error("remove download request", erased.error().message));
    if (auto done = txn->commit(); !done) return std::unexpected(store_error("commit download remove", done.error().message));
    impl.records.erase(task_id);
    impl.requests.erase(task_id);
    impl.changes.send(DownloadEvent{DownloadEventKind::Removed, std::nullopt, task_id, std::nullopt});
    return {};
}

std::expected<std::uint64_t, TransferError> clear_completed_downloads(DownloadStore& store) {
    auto& impl = store.impl();
    std::vector<std::string> completed;
    for (const auto& r : store.records())
        if (r.status == DownloadStatus::Completed) completed.push_back(r.task_id);
    auto txn = impl.db->begin_write();
    if (!txn) return std::unexpected(store_error("begin write transaction", txn.error().message));
    auto records = impl.db->table(kRecordsTable);
    auto requests = impl.db->table(kRequestsTable);
    if (!records) return std::unexpected(store_error("remove completed download", records.error().message));
    if (!requests) return std::unexpected(store_error("remove completed download request", requests.error().message));
    for (const auto& id : completed) {
        if (auto erased = txn->erase(*records, id); !erased)
            return std::unexpected(store_error("remove completed download", erased.error().message));
        if (auto erased = txn->erase(*requests, id); !erased)
            return std::unexpected(store_error("remove completed download request", erased.error().message));
    }
    if (auto done = txn->commit(); !done) return std::unexpected(store_error("commit downloads clear", done.error().message));
    for (const auto& id : completed) {
        impl.records.erase(id);
        impl.requests.erase(id);
    }
    impl.changes.send(DownloadEvent{DownloadEventKind::Cleared, std::nullopt, std::nullopt, completed.size()});
    return completed.size();
}

}  // namespace orvane::transfer
