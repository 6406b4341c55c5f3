#include "orvane/transfer/download_control.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "orvane/log/logging.h"
#include "orvane/transfer/download_store.h"
#include "process_state.h"

namespace orvane::transfer {

struct DownloadTaskControl::State {
    std::mutex mutex;
    std::condition_variable changed;
    DownloadControl value = DownloadControl::Running;
    std::uint64_t version = 0;
    std::uint64_t next_watcher = 1;
    std::map<std::uint64_t, std::function<void()>> watchers;  // id to wake-up (may be empty)
};

DownloadTaskControl::DownloadTaskControl() : state_(std::make_shared<State>()) {}

DownloadControl DownloadTaskControl::state() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

bool DownloadTaskControl::send(DownloadControl value) const {
    std::vector<std::function<void()>> wakes;
    bool watched = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->value = value;
        ++state_->version;
        watched = !state_->watchers.empty();
        for (const auto& [id, wake] : state_->watchers)
            if (wake) wakes.push_back(wake);
    }
    state_->changed.notify_all();
    for (const auto& wake : wakes) wake();
    return watched;
}

DownloadTaskControl::Watcher DownloadTaskControl::watch() const {
    std::lock_guard lock(state_->mutex);
    const auto id = state_->next_watcher++;
    state_->watchers.emplace(id, nullptr);
    Watcher w(state_, id);
    w.seen_ = state_->version;
    return w;
}

DownloadTaskControl::Watcher::Watcher(std::shared_ptr<State> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}
DownloadTaskControl::Watcher::Watcher(Watcher&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_), seen_(other.seen_) {}
DownloadTaskControl::Watcher& DownloadTaskControl::Watcher::operator=(Watcher&& other) noexcept {
    if (this != &other) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->watchers.erase(id_);
        }
        state_ = std::move(other.state_);
        id_ = other.id_;
        seen_ = other.seen_;
    }
    return *this;
}
DownloadTaskControl::Watcher::~Watcher() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->watchers.erase(id_);
}

DownloadControl DownloadTaskControl::Watcher::state() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

bool DownloadTaskControl::Watcher::wait_change_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_until(lock, deadline, [&] { return state_->version != seen_; })) return false;
    seen_ = state_->version;
    return true;
}

void DownloadTaskControl::Watcher::set_wake(std::function<void()> wake) {
    std::lock_guard lock(state_->mutex);
    state_->watchers[id_] = std::move(wake);
}

namespace {

constexpr std::string_view kControlLog = "orvane_transfer";

TransferError not_found(const std::string& task_id) {
    return {TransferError::Kind::ResourceNotFound, "download not found: " + task_id};
}
TransferError unsupported(std::string message) {
    return {TransferError::Kind::UnsupportedOperation, std::move(message)};
}

}  // namespace

DownloadTaskControl register_active_download(const std::string& task_id) {
    DownloadTaskControl control;
    detail::StateRef()->active.put(task_id, control);
    return control;
}

void unregister_active_download(const std::string& task_id) { detail::StateRef()->active.erase(task_id); }

bool is_download_task_active(const std::string& task_id) { return detail::StateRef()->active.contains(task_id); }

std::optional<DownloadTaskControl> find_active_download(const std::string& task_id) {
    return detail::StateRef()->active.get(task_id);
}

std::expected<void, TransferError> mark_download_paused(const std::filesystem::path& base_dir,
                                                        const std::string& task_id, std::uint64_t downloaded,
                                                        std::optional<std::uint64_t> total) {
    auto store = open_downloads_store(base_dir);
    if (!store) return std::unexpected(store.error());
    auto record = get_download_record(**store, task_id);
    if (!record) return {};
    record->status = DownloadStatus::Paused;
    record->retry = true;
    record->downloaded_bytes = downloaded;
    record->total_bytes = total;
    record->error.reset();
    record->completed_at.reset();
    record->updated_at = unix_millis_now();
    return save_download_record(**store, *record, DownloadEventKind::Paused);
}

std::expected<void, TransferError> pause_download(const std::filesystem::path& base_dir, const std::string& task_id) {
    if (auto control = find_active_download(task_id); control && control->send(DownloadControl::Paused)) {
        // The record says paused at once, before the task itself has stopped.
        auto store = open_downloads_store(base_dir);
        if (!store) return std::unexpected(store.error());
        if (auto record = get_download_record(**store, task_id)) {
            auto marked = mark_download_paused(base_dir, task_id, record->downloaded_bytes, record->total_bytes);
            if (!marked) return marked;
        }
        log::info(kControlLog, "[Downloads] pause requested for task_id={}", task_id);
        return {};
    }
    auto record = load_download_record(base_dir, task_id);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::unexpected(not_found(task_id));
    switch ((*record)->status) {
        case DownloadStatus::Paused: return {};
        case DownloadStatus::Downloading: return std::unexpected(unsupported("download can no longer be paused"));
        default: return std::unexpected(unsupported("download is not active"));
    }
}

std::expected<void, TransferError> cancel_download(const std::filesystem::path& base_dir, const std::string& task_id) {
    if (auto control = find_active_download(task_id); control && control->send(DownloadControl::Canceled)) {
        log::info(kControlLog, "[Downloads] cancel requested for task_id={}", task_id);
        return {};
    }
    auto record = load_download_record(base_dir, task_id);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::unexpected(not_found(task_id));
    if ((*record)->status == DownloadStatus::Downloading)
        return std::unexpected(unsupported("download can no longer be canceled"));
    return std::unexpected(unsupported("download is not active"));
}

std::expected<void, TransferError> save_resume_metadata(const std::filesystem::path& base_dir,
                                                        const std::string& task_id, const ResumeMetadata& resume) {
    auto store = open_downloads_store(base_dir);
    if (!store) return std::unexpected(store.error());
    auto request = get_download_request(**store, task_id).value_or(DownloadRequestContext{});
    request.resume = resume;
    return write_download_request(**store, task_id, std::move(request));
}

}  // namespace orvane::transfer
