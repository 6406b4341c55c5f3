#pragma once
// Background update checks: a mini-app learns about a newer package of its own
// channel without any action of the user. A check asks the update provider for
// an offer, holds it against the installed version and the runtime, downloads
// and verifies the package ahead of time (package_download.h), and tells the
// app's logic with the app event "UpdateReady" {"version","channel"} or
// "UpdateFailed" {"version","channel","minRuntime","currentRuntimeVersion",
// "error"}. Nothing is applied here: the next ensure_ovapp_ready applies it.
//
// Triggers: the first launch of the home mini-app (home_app_launched), a
// periodic timer for the home mini-app (`updateCheckIntervalSecs`), and the
// openers of mini-apps (background_update_check).
//
// At most one check runs per target: the in-flight set holds "ovapp:{app
// id}@{release|draft}" while a mini-app check runs (and "app" and
// "plugin:{...}" for the host's other update targets, whose callers use
// begin_update_target themselves).
//
// Threads: any thread; the checks run on the shared async runtime
// (async_runtime.h), their transfers and hashing on the store's blocking pool.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/base/in_flight_keys.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/update/update_offer.h"

namespace orvane::ovapp {

class OvApp;

// ---- the in-flight set ----------------------------------------------------------

// Holds a key of the in-flight set until dropped (also when the task that
// holds it is destroyed before it ended).
struct UpdateTargetGuard {
    std::shared_ptr<base::InFlightKeys> keys;
    base::InFlightKeys::Guard guard;  // after keys: given back first
};

// Inserts `key`; none when it is already present.
std::optional<UpdateTargetGuard> begin_update_target(std::string key);

// "ovapp:{app id}@{release|draft}".
std::string ovapp_update_target_key(std::string_view app_id, ReleaseType channel);

// ---- checks ---------------------------------------------------------------------

// True when the instance runs neither from a development path nor from an
// active bundle override (ovapp_bundle_dir gives none).
bool update_check_eligible(const OvApp& app);

// The installed record's version ("major.minor.patch"), else the running
// manifest's version trimmed, else "0.0.1". Never fails.
std::string update_check_current_version(const OvApp& app);

// Starts run_update_check on the shared runtime and returns at once.
void start_update_check(std::shared_ptr<OvApp> app, std::string app_id, ReleaseType channel,
                        std::optional<std::string> current_version);

// One check, in order: the in-flight guard (a running check of the target
// ends this one silently); the current version (the installed record's when
// none was given); the offer (check_update_offer from `source`; a failure
// warns "Background update check failed for {}: {}"; no offer ends); with a
// current version, the version gate (an unreadable offer version, an older
// offer, or an equal one on release, or on draft with the installed checksum,
// ends silently); the runtime gate (`minRuntime` against this runtime:
// UpdateFailed); an offer already downloaded and verified: UpdateReady; else
// the download: UpdateReady, or UpdateFailed with the error's display text.
// Warnings carry the app id.
asio::awaitable<void> run_update_check(std::shared_ptr<OvApp> app, std::string app_id, ReleaseType channel,
                                       std::optional<std::string> current_version,
                                       update::OfferSource source = update::current_offer_source());

// Forever: waits `interval`, then checks the configured home app when it runs
// and is eligible (start_update_check with its channel). Never ends.
asio::awaitable<void> periodic_update_check(std::chrono::seconds interval);

// The openers' trigger: checks the app when it runs, is eligible and runs
// `channel`; for an app that is not running logs the warning "OvApp '{}' not
// found for background update check".
void background_update_check(std::string_view app_id, ReleaseType channel);

// The home app's first launch: when `app` is the home app, not served from a
// development path, and this is the first call for the instance, checks it
// (background_update_check) and, with an update check interval configured,
// starts the periodic check once per process.
void home_app_launched(const std::shared_ptr<OvApp>& app);

// ---- app events -----------------------------------------------------------------

// Hands the named event with its JSON payload text to the app's logic as an
// app bus event. False, after the warning "publish_app_event: unknown appid
// {}", when no instance runs under the id; false, after the error "Failed to
// dispatch app event: {}", when the logic's channel is closed.
bool publish_app_event(std::string_view app_id, std::string_view event, std::string_view payload_json);

}  // namespace orvane::ovapp
