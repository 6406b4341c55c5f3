#pragma once
// The host program's own update, run by the Control app: ov.host.checkUpdate,
// ov.host.claimCustomUpdate and the offer's apply.
//
// checkUpdate asks the host update service (orvane-service) for the host's
// offer and resolves {hasUpdate: false} or {hasUpdate: true, update: {version,
// size, releaseNotes, channel, apply}}; in the direct channel the offer is
// shown only after its signed manifest was verified against the configured
// update keys (platform "linux"), and an offer needing a newer framework
// runtime than "0.30.0" is hidden with a warning. `apply()` claims the host's
// update for the Control app (the custom-update-claimed flag), takes its
// offer once (1003 "app update already applied" after) and starts one run of
// the host-app update through the installed starter (the update service by
// default); it returns the task object {result, progress}. `progress` streams
// the newest stage record ({state: "downloading"|"downloaded"|
// "installRequested"|"storeOpened"|"failed", stage?, downloadedBytes?,
// progress?, error?}); `result` resolves with "installRequested" or
// "storeOpened", or rejects 1005 "app update failed at <stage>: <error>" or
// "app update canceled" (the run ended without a terminal event).
//
// Threads: install before logic contexts start; the check runs as a task on
// the calling context's worker, starters on that worker too.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/update/update_info.h"

namespace orvane::logic {

// The framework runtime of this build, which an offer's minRuntime must not exceed.
inline constexpr std::string_view kFrameworkRuntimeVersion = "0.30.0";

// An offer that checkUpdate showed: as the signed manifest states it (direct)
// or as the service gave it (store).
struct UpdateOffer {
    orvane::update::UpdateInfo info;
    bool direct = true;
};

enum class AppUpdateFailureStage : std::uint8_t { Check, Download, Install };

// One event of a run of the host-app update.
struct AppUpdateEvent {
    enum class Kind : std::uint8_t {
        Available,  // ignored here
        DownloadStarted,
        DownloadProgress,
        Downloaded,
        InstallRequested,  // terminal
        StoreOpened,       // terminal
        Failed,            // terminal
    };
    Kind kind = Kind::DownloadStarted;
    std::uint64_t downloaded_bytes = 0;      // DownloadProgress
    std::optional<std::uint8_t> progress;    // DownloadProgress, when known
    AppUpdateFailureStage stage = AppUpdateFailureStage::Check;  // Failed
    std::string error;                                            // Failed
};

// Where one run publishes its events, from any thread, never waiting for the
// script; events after a terminal one are ignored. The run is over when the
// sink is destroyed.
class AppUpdateSink {
public:
    struct State;
    explicit AppUpdateSink(std::shared_ptr<State> state);
    AppUpdateSink(AppUpdateSink&&) noexcept;
    AppUpdateSink& operator=(AppUpdateSink&&) noexcept;
    AppUpdateSink(const AppUpdateSink&) = delete;
    AppUpdateSink& operator=(const AppUpdateSink&) = delete;
    ~AppUpdateSink();

    void publish(AppUpdateEvent event);

private:
    std::shared_ptr<State> state_;
};

// Starts one run applying `offer` and returns at once.
using StartAppUpdate = std::function<void(UpdateOffer offer, AppUpdateSink sink)>;

// An empty function puts the update service's starter back.
void install_start_app_update(StartAppUpdate start);

// The process-wide custom-update-claimed flag: false at start, only ever set;
// while it is set the host's own automatic update stands aside.
bool custom_update_claimed();
void claim_custom_update();

}  // namespace orvane::logic
