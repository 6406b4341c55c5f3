/*
 * Bundles a download's request data, destination, headers, behavior and optional registration, and
 * declares the worker that runs one attempt over them. AttemptContext holds the job, the sink, the
 * clock and the started flag by reference, so the caller must keep them alive until
 * run_download_worker returns.
 */
#pragma once
// The job a start operation builds and lends to each worker attempt.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/transfer/download_manager.h"

namespace orvane::transfer::detail {

struct DownloadJob {
    DownloadRequestData request_data;
    std::filesystem::path directory;
    std::optional<std::filesystem::path> target_path;
    std::vector<std::pair<std::string, std::string>> headers;  // normalised
    std::optional<std::string> default_user_agent;
    DownloadBehavior behavior;
    std::optional<DownloadTaskRegistration> registration;
    bool reuse_existing_target = true;
    bool replace_existing_target = true;

    // The optional itself is tested first, so a job without a registration answers false and
    // persist is not read from an empty optional.
    bool persisted() const { return registration && registration->persist; }
    // Store updates of a persisted job; each false when nothing was written.
    bool persist_download_started(const DownloadStartedEvent& started) const;
    bool persist_download_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) const;
    bool persist_download_completed(std::uint64_t downloaded, std::optional<std::uint64_t> total) const;
    bool persist_download_paused(std::uint64_t downloaded, std::optional<std::uint64_t> total) const;
    bool persist_download_failed(const std::string& error, std::uint64_t downloaded,
                                 std::optional<std::uint64_t> total) const;
};

// What one attempt gets lent.
struct AttemptContext {
    const DownloadJob& job;
    std::filesystem::path target;
    std::filesystem::path partial;
    std::string file_name;
    const DownloadEventSink& sink;
    DownloadControlReceiver* control = nullptr;
    // A reference, so a value set during one attempt is still there for the next attempt that is
    // lent the same flag.
    bool& started_sent;
    const DownloadClock& clock;
};

DownloadResult run_download_worker(const AttemptContext& context);

}  // namespace orvane::transfer::detail
