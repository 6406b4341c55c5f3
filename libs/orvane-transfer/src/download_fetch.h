#pragma once
// One fetch attempt of a download run, and the record writes of a persisted
// download that both the fetch and the run make.
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/transfer/download_manager.h"

namespace orvane::transfer::detail {

// What one attempt of a run gets lent.
struct AttemptContext {
    const DownloadRequest& request;
    std::string url;  // the description's url, trimmed
    std::string file_name;
    std::filesystem::path target;
    std::filesystem::path partial;
    DownloadTaskControl::Watcher* control = nullptr;
    bool& started;  // the run's: Started is raised once per run
    const TransferEventSink& sink;
    const DownloadClock& clock;
    // When the run last received body bytes (its start before any): the
    // attempt moves it on with every piece.
    std::chrono::steady_clock::time_point& last_progress;
    // This attempt's request timeout: what is left of the run's.
    std::chrono::nanoseconds request_timeout;
};

// The stop of a download still running when the process ends. Nothing is
// reported or recorded for it (what would hear of it may be gone already);
// its in-progress file stays, and its record reads as interrupted at the
// next start.
inline constexpr std::string_view kProcessEndingStop = "Download interrupted: the process is ending";

struct AttemptFailure {
    DownloadFailure failure;
    bool retryable = false;
};

std::expected<DownloadCompleted, AttemptFailure> run_fetch_attempt(const AttemptContext& context);

// Store writes of a persisted request; a store failure is logged, never returned.
void persist_started(const DownloadRequest& request, const TransferStarted& started);
// `write_row` false: the store's copy and its listeners only, the row stays as it was.
void persist_progress(const DownloadRequest& request, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                      bool write_row);
void persist_completed(const DownloadRequest& request, std::uint64_t downloaded, std::optional<std::uint64_t> total);
void persist_paused(const DownloadRequest& request, std::uint64_t downloaded, std::optional<std::uint64_t> total);
void persist_failed(const DownloadRequest& request, const std::string& message, std::uint64_t downloaded,
                    std::optional<std::uint64_t> total);

}  // namespace orvane::transfer::detail
