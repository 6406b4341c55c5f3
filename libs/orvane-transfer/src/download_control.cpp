#include "orvane/transfer/download_control.h"

#include <fmt/format.h>

#include "orvane/log/logging.h"
#include "orvane/transfer/download_store.h"
#include "sharded_map.h"

namespace orvane::transfer {
namespace {

constexpr std::string_view kControlLog = "orvane_transfer";

struct ControlEntry {
    std::shared_ptr<messaging::WatchSender<DownloadControl>> sender;
    std::weak_ptr<void> receiver_alive;
};

// The process-wide registry of running tasks, never destroyed.
detail::ShardedMap<ControlEntry>& active_download_tasks() {
    static auto* tasks = new detail::ShardedMap<ControlEntry>();
    return *tasks;
}

TransferError not_found(const std::string& task_id) {
    return {TransferError::Kind::ResourceNotFound, "download not found: " + task_id};
}
TransferError unsupported(std::string message) {
    return {TransferError::Kind::UnsupportedOperation, std::move(message)};
}

}  // namespace

DownloadControlReceiver register_download_control(const std::string& task_id) {
    auto sender = std::make_shared<messaging::WatchSender<DownloadControl>>(DownloadControl::Running);
    DownloadControlReceiver receiver{sender->subscribe(), std::make_shared<int>(0)};
    active_download_tasks().put(task_id, ControlEntry{std::move(sender), receiver.alive});
    return receiver;
}

void unregister_download_control(const std::string& task_id) { active_download_tasks().erase(task_id); }

bool is_download_task_active(const std::string& task_id) { return active_download_tasks().contains(task_id); }

bool send_download_control(const std::string& task_id, DownloadControl value) {
    return active_download_tasks().with_shared(task_id, [&](const ControlEntry* entry) {
        if (!entry || entry->receiver_alive.expired()) return false;
        entry->sender->send(value);
        return true;
    });
}

std::expected<void, TransferError> pause_download(const std::filesystem::path& data_dir, const std::string& task_id) {
    if (send_download_control(task_id, DownloadControl::Paused)) {
        // The record says paused at once, before the task itself has stopped.
        auto record = load_download_record(data_dir, task_id);
        if (!record) return std::unexpected(record.error());
        if (*record) {
            auto persisted =
                persist_paused_record(data_dir, task_id, (*record)->downloaded_bytes, (*record)->total_bytes);
            if (!persisted) return persisted;
        }
        log::info(kControlLog, "[Downloads] pause requested for task_id={}", task_id);
        return {};
    }
    auto record = load_download_record(data_dir, task_id);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::unexpected(not_found(task_id));
    switch ((*record)->status) {
        case DownloadStatus::Paused: return {};
        case DownloadStatus::Downloading: return std::unexpected(unsupported("download can no longer be paused"));
        default: return std::unexpected(unsupported("download is not active"));
    }
}

std::expected<void, TransferError> cancel_download(const std::filesystem::path& data_dir, const std::string& task_id) {
    if (send_download_control(task_id, DownloadControl::Canceled)) {
        log::info(kControlLog, "[Downloads] cancel requested for task_id={}", task_id);
        return {};
    }
    auto record = load_download_record(data_dir, task_id);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::unexpected(not_found(task_id));
    if ((*record)->status == DownloadStatus::Downloading)
        return std::unexpected(unsupported("download can no longer be canceled"));
    return std::unexpected(unsupported("download is not active"));
}

}  // namespace orvane::transfer
