#pragma once
// Where `ov.host.checkUpdate()` finds an update for the calling mini-app.
//
// With no source installed (or a source that finds nothing) the answer is
// {hasUpdate: false}. With an offer it is {hasUpdate: true, update: {version,
// size, releaseNotes, channel, apply}}. `apply()` claims the host's update for
// the caller (the custom-update-claimed flag), takes the offer it was made
// with (once: 1003 "app update already applied" after) and starts one run of
// the host-app update through the installed starter; it returns the task
// object {result, progress}. `progress` streams the newest stage record
// ({state: "downloading"|"downloaded"|"installRequested"|"storeOpened"|
// "failed", stage?, downloadedBytes?, progress?, error?}); `result` resolves
// with "installRequested" or "storeOpened", or rejects 1005 "app update failed
// at <stage>: <error>" or "app update canceled" (the run ended without a
// terminal event, which is what an empty starter slot gives).
//
// Threads: install before logic contexts start; sources and appliers run on
// the worker thread of the calling context.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::logic {

struct UpdateOffer {
    std::string version;
    std::uint64_t size = 0;
    std::string release_notes;
    std::string channel;  // "direct" or "store"
};

using UpdateOfferSource = std::function<std::optional<UpdateOffer>(std::string_view app_id)>;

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

// An empty function clears the slot.
void install_update_offer_source(UpdateOfferSource source);
void install_start_app_update(StartAppUpdate start);

// The process-wide custom-update-claimed flag: false at start, only ever set;
// while it is set the host's own automatic update stands aside.
bool custom_update_claimed();
void claim_custom_update();

}  // namespace orvane::logic
