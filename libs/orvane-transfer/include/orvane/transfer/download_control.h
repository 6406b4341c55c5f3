#pragma once
// How pause and cancel reach a running tracked download: its task control (the
// latest control state, which watchers wait on), the process-wide active
// download map from task id to control, and pause and cancel by task id.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/transfer/download_records.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

enum class DownloadControl : std::uint8_t { Running = 0, Paused = 1, Canceled = 2 };

// The control of one running download: writers never block, every watcher
// sees the newest state. Copies share one control.
class DownloadTaskControl {
public:
    struct State;

    // A watcher of the control, held by the running download. It can wait for
    // the next change and carry a wake-up that each change calls (from the
    // writer's thread) so that another wait can notice it too.
    class Watcher {
    public:
        Watcher(Watcher&&) noexcept;
        Watcher& operator=(Watcher&&) noexcept;
        Watcher(const Watcher&) = delete;
        Watcher& operator=(const Watcher&) = delete;
        ~Watcher();

        DownloadControl state() const;
        // Waits until the state changes (true) or the deadline passes (false).
        bool wait_change_until(std::chrono::steady_clock::time_point deadline);
        // Called on every change until replaced or cleared; must not block.
        void set_wake(std::function<void()> wake);

    private:
        friend class DownloadTaskControl;
        Watcher(std::shared_ptr<State> state, std::uint64_t id);
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
        std::uint64_t seen_ = 0;
    };

    DownloadTaskControl();  // Running
    DownloadControl state() const;
    // Stores the state and wakes every watcher; whether at least one exists.
    bool send(DownloadControl state) const;
    Watcher watch() const;

private:
    std::shared_ptr<State> state_;
};

// Creates a running control under the id, replacing (and releasing) any there.
DownloadTaskControl register_active_download(const std::string& task_id);
void unregister_active_download(const std::string& task_id);
bool is_download_task_active(const std::string& task_id);
// The control registered under the id, if any.
std::optional<DownloadTaskControl> find_active_download(const std::string& task_id);
inline bool send_download_control(const DownloadTaskControl& control, DownloadControl state) {
    return control.send(state);
}

// Pause and cancel by task id over the downloads store of `base_dir`.
// Refusals: ResourceNotFound "download not found: {id}", UnsupportedOperation
// "download is not active", "download can no longer be paused" / "canceled".
std::expected<void, TransferError> pause_download(const std::filesystem::path& base_dir, const std::string& task_id);
std::expected<void, TransferError> cancel_download(const std::filesystem::path& base_dir, const std::string& task_id);

// Marks the task's stored record paused (retry true) with these counts and
// publishes it; nothing when there is no record.
std::expected<void, TransferError> mark_download_paused(const std::filesystem::path& base_dir,
                                                        const std::string& task_id, std::uint64_t downloaded,
                                                        std::optional<std::uint64_t> total);

// Replaces the resume part of the task's stored request context (a new,
// default one when none is stored).
std::expected<void, TransferError> save_resume_metadata(const std::filesystem::path& base_dir,
                                                        const std::string& task_id, const ResumeMetadata& resume);

}  // namespace orvane::transfer
