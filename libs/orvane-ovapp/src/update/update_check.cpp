// Background update checks and app events.
#include "orvane/ovapp/update/update_check.h"

#include <atomic>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log_line.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/ovapp/common/update_errors.h"
#include "orvane/update/checksum.h"
#include "common/blocking_pool.h"
#include "common/async_sleep.h"
#include "common/spawn.h"
#include "update/process_state.h"

namespace orvane::ovapp {
namespace {

using log::Level;

// Draft apps use the Draft channel and all others Release. The installed record, the in-flight key
// and the offer are then looked up under that same channel.
ReleaseType channel_of(const OvApp& app) { return app.is_draft() ? ReleaseType::Draft : ReleaseType::Release; }

// The result is dropped on purpose: publish_app_event logs its own failures, and an undelivered
// event must not change the course of the check.
void send_event(const std::string& app_id, std::string_view name, const nlohmann::ordered_json& payload) {
    (void)publish_app_event(app_id, name, payload.dump());
}

void send_ready(const std::string& app_id, const update::UpdateInfo& offer, ReleaseType channel) {
    nlohmann::ordered_json payload;
    payload["version"] = offer.version;
    payload["channel"] = update::channel_text(channel);
    send_event(app_id, "UpdateReady", payload);
}

void send_failed(const std::string& app_id, const update::UpdateInfo& offer, ReleaseType channel,
                 const std::string& error) {
    nlohmann::ordered_json payload;
    payload["version"] = offer.version;
    payload["channel"] = update::channel_text(channel);
    // An offer without a minimum runtime still carries the key, with JSON null as its value, so a
    // listener finds the same five keys in each UpdateFailed payload.
    payload["minRuntime"] = offer.min_runtime ? nlohmann::ordered_json(*offer.min_runtime) : nlohmann::ordered_json();
    payload["currentRuntimeVersion"] = kRuntimeVersion;
    payload["error"] = error;
    send_event(app_id, "UpdateFailed", payload);
}

// Goes through the update error type, so lookup and download failures are worded by the same
// function as runtime failures.
std::string display_text(const OvAppError& error) { return update::update_error_text(update_error_from_ovapp_error(error)); }

// Whether the version gate lets the offer through.
bool passes_version_gate(const update::UpdateInfo& offer, const std::string& current, ReleaseType channel,
                         const std::optional<std::string>& installed_checksum) {
    // The offered version is parsed first: one that cannot be read is refused even if the
    // installed version is unreadable too. A readable offer over an unreadable installed version
    // passes.
    auto offered = parse_semantic_version(base::trim_white_space(offer.version));
    if (!offered) return false;
    auto installed = parse_semantic_version(base::trim_white_space(current));
    if (!installed) return true;
    // With 1.1.9 installed, an offer of 1.2.0 passes and one of 1.1.0 is refused; only an equal
    // version reaches the channel and checksum tests below.
    const auto order = update::compare_versions(*offered, *installed);
    if (order == std::strong_ordering::greater) return true;
    if (order == std::strong_ordering::less) return false;
    // At equal versions a Release offer ends here, while a Draft offer is judged by its checksum:
    // draft 1.0.0 rebuilt with another sha256 still counts as an update.
    if (channel == ReleaseType::Release) return false;
    const auto checksum = installed_checksum ? std::optional<std::string_view>(*installed_checksum) : std::nullopt;
    return update::checksum_differs(std::string_view(offer.sha256), checksum);
}

}  // namespace

// ---- the in-flight set ----------------------------------------------------------

std::optional<UpdateTargetGuard> begin_update_target(std::string key) {
    // The handle to the key set is copied out of the state and handed to the guard, so the set
    // stays reachable for as long as the guard needs it to give the key back.
    auto keys = detail::UpdateStateRef()->update_targets;
    auto guard = keys->try_begin(std::move(key));
    if (!guard) return std::nullopt;
    return UpdateTargetGuard{std::move(keys), std::move(*guard)};
}

// The channel is part of the key, so a Draft check and a Release check of one app do not block
// each other. For "app.notes" the key is "ovapp:app.notes@" followed by the channel text.
std::string ovapp_update_target_key(std::string_view app_id, ReleaseType channel) {
    return fmt::format("ovapp:{}@{}", app_id, update::channel_text(channel));
}

// ---- checks ---------------------------------------------------------------------

bool update_check_eligible(const OvApp& app) { return !ovapp_bundle_dir(app).has_value(); }

// Tries the installed record, then the running manifest, then a fixed version. A record that
// cannot be read is treated like a missing one and falls through without a log line.
std::string update_check_current_version(const OvApp& app) {
    if (auto record = read_installed_record(app.app_id(), channel_of(app)); record && *record) {
        auto text = update::version_text((*record)->version);
        if (!text.empty()) return text;
    }
    const auto manifest_version = std::string(base::trim_white_space(app.lock_manifest()->manifest.version));
    if (!manifest_version.empty()) return manifest_version;
    // Thanks to this fallback the result is never empty, so the callers in this file always give
    // run_update_check a version to gate on. Against it, a Release offer of 0.0.1 is refused and
    // 0.0.2 passes.
    return "0.0.1";
}

void start_update_check(std::shared_ptr<OvApp> app, std::string app_id, ReleaseType channel,
                        std::optional<std::string> current_version) {
    // Returns without waiting for the check. The coroutine takes its arguments by value, so they
    // live in its frame after the caller is gone; the outcome shows only in events and log lines.
    detail::spawn_detached(shared_runtime(),
                           run_update_check(std::move(app), std::move(app_id), channel, std::move(current_version)));
}

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines a frame's early return (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> run_update_check(std::shared_ptr<OvApp> app, std::string app_id, ReleaseType channel,
                                       std::optional<std::string> current_version, update::OfferSource source) {
    // Held until the coroutine ends, download included. A second check for the same app and
    // channel finds the key taken and stops before it asks for an offer.
    auto guard = begin_update_target(ovapp_update_target_key(app_id, channel));
    if (!guard) co_return;
    const detail::LogTags tags{app_id};

    // Without a version from the caller, the installed record supplies it. If that gives none
    // either, the check goes on and the version gate below is skipped.
    if (!current_version) {
        auto record = read_installed_record(app_id, channel);
        if (!record) {
            detail::log_event(Level::Warn, tags, "Failed to resolve installed version for {}: {}", app_id,
                              to_string(record.error()));
        } else if (*record) {
            current_version = update::version_text((*record)->version);
        }
    }

    // The version is copied into the request, not moved, because the gate needs it again once the
    // answer is in.
    update::UpdateRequest request{update::UpdateSubject::OvApp, update::LatestVersion{current_version}, app_id, channel};
    auto answer = co_await update::check_update_offer(std::move(request), app_id, channel, std::move(source));
    if (!answer) {
        detail::log_event(Level::Warn, tags, "Background update check failed for {}: {}", app_id,
                          update::update_error_text(answer.error()));
        co_return;
    }
    // Failure was handled above; an empty answer means there is no offer, and the check ends
    // without an event.
    if (!*answer) co_return;
    const update::UpdateInfo offer = std::move(**answer);

    std::optional<std::string> installed_checksum;
    // The record is read after the request has been awaited, so the checksum reflects what is
    // installed now. A failed read is logged and leaves it empty.
    if (auto record = read_installed_record(app_id, channel); !record) {
        detail::log_event(Level::Warn, tags, "Failed to resolve installed checksum for {}: {}", app_id,
                          to_string(record.error()));
    } else if (*record) {
        installed_checksum = (*record)->checksum_sha256;
    }

    // A refused offer ends silently: neither UpdateReady nor UpdateFailed is sent.
    if (current_version && !passes_version_gate(offer, *current_version, channel, installed_checksum)) co_return;

    // Checked before the lookup and the download, so an offer this runtime cannot run is neither
    // fetched nor announced as ready. A minimum made of blanks counts as no requirement.
    if (offer.min_runtime) {
        const auto floor = base::trim_white_space(*offer.min_runtime);
        if (!floor.empty()) {
            if (auto compatible = check_runtime_compatibility(floor, kRuntimeVersion, app_id, offer.version);
                !compatible) {
                send_failed(app_id, offer, channel,
                            update::update_error_text(update::update_error_from_runtime_compat(compatible.error())));
                co_return;
            }
        }
    }

    using Found = std::expected<bool, OvAppError>;
    // The lookup runs on the blocking pool, so it captures its own copies of the app handle,
    // version and checksum rather than references into this frame.
    std::move_only_function<Found()> lookup = [app, version = offer.version, sha = offer.sha256] {
        return find_downloaded_update(*app, version, sha);
    };
    auto found = co_await detail::on_blocking_pool<Found>(std::move(lookup));
    // Three layers are unpacked in turn: no result from the pool ends quietly, a lookup error
    // sends UpdateFailed, and the inner bool tells whether the package is already there.
    if (!found) co_return;
    if (!*found) {
        send_failed(app_id, offer, channel, display_text(found->error()));
        co_return;
    }
    // A package downloaded earlier is announced again without a new download, so UpdateReady can
    // arrive more than once for one version.
    if (**found) {
        send_ready(app_id, offer, channel);
        co_return;
    }

    auto downloaded = co_await download_ovapp_update(app, app_id, channel, offer);
    if (downloaded) {
        send_ready(app_id, offer, channel);
    } else {
        send_failed(app_id, offer, channel, display_text(downloaded.error()));
    }
}

asio::awaitable<void> periodic_update_check(std::chrono::seconds interval) {
    for (;;) {
        // The pause comes first because home_app_launched has already made the check for the
        // launch itself.
        co_await async_pause(interval);
        const auto home = app_context::home_app_id();
        // The home app is looked up afresh in each round. A round without an eligible one is
        // skipped, and the loop carries on.
        if (!home) continue;
        auto app = lookup_ovapp(*home);
        if (!app || !update_check_eligible(*app)) continue;
        // Started detached, not awaited, so a long download does not delay the next round; a round
        // that overlaps it stops at the in-flight key.
        start_update_check(app, *home, channel_of(*app), update_check_current_version(*app));
    }
}

#pragma GCC diagnostic pop

void background_update_check(std::string_view app_id, ReleaseType channel) {
    auto app = lookup_ovapp(app_id);
    if (!app) {
        detail::log_event(Level::Warn, {}, "OvApp '{}' not found for background update check", app_id);
        return;
    }
    // A request for a channel other than the running app's own is dropped without a log line, as
    // is one for an app that is not eligible.
    if (!update_check_eligible(*app) || channel_of(*app) != channel) return;
    start_update_check(app, std::string(app_id), channel, update_check_current_version(*app));
}

void home_app_launched(const std::shared_ptr<OvApp>& app) {
    if (!app || !app->is_home() || app->is_dev_source()) return;
    // exchange sets the flag and returns its old value in one step, so repeated or simultaneous
    // launches of this instance lead to one check.
    if (app->update_check_scheduled().exchange(true)) return;
    background_update_check(app->app_id(), channel_of(*app));
    const auto interval = app_context::update_check_interval();
    // The interval is tested before the flag is set: with no interval the flag stays clear, and a
    // later launch can still start the loop. Once set, it keeps a second loop from starting.
    if (!interval || detail::UpdateStateRef()->periodic_check_started.exchange(true)) return;
    detail::spawn_detached(shared_runtime(), periodic_update_check(*interval));
}

// ---- app events -----------------------------------------------------------------

bool publish_app_event(std::string_view app_id, std::string_view event, std::string_view payload_json) {
    auto app = lookup_ovapp(app_id);
    if (!app) {
        detail::log_event(Level::Warn, {}, "publish_app_event: unknown appid {}", app_id);
        return false;
    }
    // Valid JSON passes as written; other text arrives as a string.
    std::string payload = nlohmann::json::accept(payload_json) ? std::string(payload_json)
                                                               : nlohmann::json(std::string(payload_json)).dump();
    auto sent = app_service_send(*app, appservice::AppBusEvent{app, std::nullopt, std::string(event), std::move(payload)});
    if (!sent) {
        detail::log_event(Level::Error, {app_id}, "Failed to dispatch app event: {}", to_string(sent.error()));
        return false;
    }
    return true;
}

}  // namespace orvane::ovapp
