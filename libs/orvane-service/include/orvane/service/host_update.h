#pragma once
// The host's own updates: the provider check, the package download with its
// reuse, resume, retries and digest check, the install task that hands a
// verified package to the platform, the store task, and the coordinator that
// runs all of it when the network comes up or on the configured interval.
//
// A run reports through an event stream (a broadcast of 32 events); the
// coordinator reads it to its terminal event. Runs never overlap.
//
// Threads: the coroutines run on the caller's Asio executor (the shared
// runtime for the coordinator); disk and network work goes to the blocking
// pool. Flags are atomics read from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/app_context/app_context_error.h"
#include "orvane/base/platform_error.h"
#include "orvane/messaging/broadcast.h"
#include "orvane/platform/update_card.h"
#include "orvane/service/native_runtime.h"
#include "orvane/update/provider.h"
#include "orvane/update/update_error.h"
#include "orvane/update/update_info.h"

namespace orvane::service {

enum class HostUpdateStage : std::uint8_t { Check, Download, Install };
// "check", "download", "install".
std::string_view to_string(HostUpdateStage stage);

struct HostUpdateEvent {
    enum class Kind : std::uint8_t { Downloading, Progress, Downloaded, InstallRequested, StoreOpened, Failed };
    Kind kind = Kind::Failed;
    std::string version;           // every kind but Failed
    std::uint64_t downloaded = 0;  // Progress
    bool total_known = false;      // Progress
    std::uint64_t total = 0;       // Progress
    std::uint8_t percent = 0;      // Progress
    HostUpdateStage stage = HostUpdateStage::Check;  // Failed
    std::string message;                             // Failed

    friend bool operator==(const HostUpdateEvent&, const HostUpdateEvent&) = default;
};

inline constexpr std::size_t kHostUpdateEventCapacity = 32;
using HostUpdateEventStream = messaging::Broadcast<HostUpdateEvent>;
using HostUpdateEventReceiver = messaging::BroadcastReceiver<HostUpdateEvent>;

void send_update_event(HostUpdateEventStream& stream, HostUpdateEvent event);
// Progress; the total counts as known only when given as known and not 0; the
// percent is round(downloaded / total * 100) clamped to 0..100, 0 when unknown.
void report_update_progress(HostUpdateEventStream& stream, std::string_view version, std::uint64_t downloaded,
                            bool total_known, std::uint64_t total);
// Failed with the stage and the error's display text.
void report_update_failure(HostUpdateEventStream& stream, HostUpdateStage stage, const update::UpdateError& error);

// ---- building blocks ------------------------------------------------------------

// No package identity and the configured channel (`updateChannels["windows"]`,
// else `updateChannel`, else direct) is direct.
bool host_update_uses_direct_channel();
inline bool host_update_uses_store_channel() { return !host_update_uses_direct_channel(); }

// The trimmed `productVersion` when it is major.minor.patch. Errors (Runtime):
// "app check-update requires productVersion, but app context is missing it",
// "app productVersion is not semantic version: {value}".
std::expected<std::string, update::UpdateError> require_product_version();

// The provider's host offer; provider errors mapped by their code.
asio::awaitable<std::expected<std::optional<update::UpdateInfo>, update::UpdateError>> check_host_update(
    std::shared_ptr<update::OvAppProvider> provider, std::string current_version);

// The offer as its signed manifest states it, verified against `keys` for
// kind "app", the configured orvaneId, no channel and platform "linux".
std::expected<update::UpdateInfo, update::UpdateError> verify_host_offer(update::UpdateInfo offer,
                                                                         std::span<const std::string> keys);

// With `direct`: "direct app update response requires downloadUrl" /
// "... requires sha256" (InvalidParameter) for blank fields.
std::expected<void, update::UpdateError> validate_direct_update(const update::UpdateInfo& offer, bool direct);

// "app_{version}_{segment}" when the URL's last segment holds a ".", else
// "app_{version}_{siphash hex}.apk"; "/" and "\" in the version become "_".
std::string host_package_file_name(std::string_view version, std::string_view url);
// The package path with its last extension replaced by "part".
std::filesystem::path host_package_part_path(const std::filesystem::path& package);
// The update package folder of the runtime (created on demand).
std::filesystem::path update_package_dir(const NativeRuntime& runtime);

// "http status: NNN" is transient for 408, 429 and 5xx; other texts when they
// begin with "request failed", "request timeout", "read timeout", "read
// frame" or "stream task".
bool is_retryable_package_error(std::string_view message);

// Waits between download attempts (2 s, 5 s); the default is a timer.
using UpdateSleep = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

struct PackageDownloadRequest {
    std::filesystem::path dir;  // update_package_dir
    std::string url;
    std::string sha256;
    std::string version;
    std::optional<std::uint64_t> package_size;
};

// Downloads (or reuses a verified) package into `dir`, reporting Progress to
// `events`. Errors are Runtime with the texts the attempts give ("download
// failed: {text}", "checksum mismatch: expected {}, got {}", "download task
// cancelled").
asio::awaitable<std::expected<std::filesystem::path, update::UpdateError>> download_update_package(
    PackageDownloadRequest request, std::shared_ptr<HostUpdateEventStream> events, UpdateSleep sleep = {});

// ---- the install and store tasks ------------------------------------------------

// Hands a verified package to the platform: (package, install note JSON, the
// verified digest). The default stages it with platform::apply_host_update,
// which offers the update card, and passes on its error.
using HostUpdateInstaller = std::function<std::expected<void, platform::PlatformError>(
    const NativeRuntime& runtime, const std::filesystem::path& package, std::string_view note,
    std::string_view sha256)>;

struct HostUpdateServices {
    HostUpdateInstaller installer;           // empty: platform::apply_host_update
    std::vector<std::string> trusted_keys;   // the configured update keys
    UpdateSleep sleep;                       // empty: a timer
    // Opens a store address; empty: platform::open_store_listing_url.
    std::function<bool(std::string_view)> open_store;
    // Wall-clock seconds since 1970 for the store prompt; empty: the system clock.
    std::function<std::uint64_t()> now_secs;
    // Shows the store channel's update card; empty: the platform's prompt.
    std::function<void(platform::UpdateCardRequest)> show_store_card;
};
// The configured keys and the real installer, store opener and timer.
HostUpdateServices default_host_update_services();

// {"version","size","releaseNotes","openStore":true,"storeUrl"} compact.
std::string app_update_result_json(const update::UpdateInfo& offer);

// The direct run: version checks, Downloading, the download, Downloaded, the
// checks again, then the hand-off of an offer verified against a configured
// key only (none configured: Failed "install"), InstallRequested. Ends after
// one terminal event.
asio::awaitable<void> request_app_update_install(std::shared_ptr<const NativeRuntime> runtime,
                                                 update::UpdateInfo offer,
                                                 std::shared_ptr<HostUpdateEventStream> events,
                                                 HostUpdateServices services);
// The store run: opens the listing (then the web listing), StoreOpened or
// Failed "install".
asio::awaitable<void> run_store_update(std::shared_ptr<const NativeRuntime> runtime, update::UpdateInfo offer,
                                       std::shared_ptr<HostUpdateEventStream> events, HostUpdateServices services);

// Spawns the task of the channel on `executor` and gives its stream's receiver.
HostUpdateEventReceiver start_host_update(std::shared_ptr<const NativeRuntime> runtime, update::UpdateInfo offer,
                                          HostUpdateServices services = default_host_update_services());

// ---- the coordinator --------------------------------------------------------------

// The store prompt's record: {"version","promptedAtUnixSecs"}.
struct StorePromptRecord {
    std::string version;
    std::uint64_t prompted_at_unix_secs = 0;
    friend bool operator==(const StorePromptRecord&, const StorePromptRecord&) = default;
};
// The record's text, and its reading (an object or a [version, secs] pair).
std::string store_prompt_record_json(const StorePromptRecord& record);
std::optional<StorePromptRecord> read_store_prompt_record(std::string_view text);
// "host-update-store-prompt.json" under "app_state" of the app data directory;
// NotInitialized, "app data directory is not initialized", before it is recorded.
std::expected<std::filesystem::path, app_context::AppContextError> store_prompt_state_path();

// One run of the coordinator (never overlapping another).
asio::awaitable<void> run_host_auto_update();
// The same with injected services and provider (tests).
asio::awaitable<void> run_host_auto_update_with(std::shared_ptr<update::OvAppProvider> provider,
                                                HostUpdateServices services);

// Starts a run on the shared runtime unless one is in progress; gives whether
// it started one.
bool spawn_host_auto_update();

// Once per process: the network-status trigger (its current status comes at
// once). False when already armed or when no network listener could be
// registered (then nothing is armed).
bool arm_host_auto_update();

// Whether a run has handed an update off for installation in this process.
bool host_update_handed_off();
// Whether a run has ended without failure in this process.
bool host_update_succeeded();
// Set by the script side when it takes the update flow over; never cleared.
void claim_custom_update_flow();
bool custom_update_flow_claimed();

}  // namespace orvane::service
