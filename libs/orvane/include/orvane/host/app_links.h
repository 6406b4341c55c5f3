#pragma once
// The host's App Link handler: turns a parsed App Link (orvane/service/app_link.h)
// into the opening of a mini-app session. The bootstrap installs
// handle_app_link once as the host services' App Link handler.
//
// An accepted link opens on the shared asynchronous runtime
// (orvane/ovapp/async_runtime.h) after the app registry agreed; the caller is
// never blocked, and failures after acceptance are only logged (target
// "orvane::navigation") or shown through the registry-status handler.
//
// Threads: handle_app_link and plan_app_link_open on any thread; they do no
// blocking work. open_app_link_task runs on any Asio executor.
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/startup_options.h"
#include "orvane/service/app_link.h"
#include "orvane/update/channel.h"

namespace orvane::host {

// The app scene of a session opened by an App Link.
inline constexpr std::uint16_t kAppLinkScene = 8003;

// What an accepted link opens.
struct AppLinkOpen {
    std::string app_id;
    update::ReleaseType channel = update::ReleaseType::Release;
    ovapp::StartupOptions options;
};

// The handler's decision for `link`, given the configured home app id:
//  1. the app is the link's `appId` trimmed when not empty, else `home_app_id`;
//     with neither, the warning "AppLink missing appId and the host has no
//     homeAppId" and none;
//  2. the channel is effective_draft_channel of the app and the link's channel
//     (draft for an app with a development source);
//  3. logs "AppLink accepted: appid={}, path={}, releaseType={}" (info);
//  4. the startup options: path and query from the link's `path` split at its
//     first "?", then the query replaced by the link's `query` (a query
//     written inside `path` is dropped), `url` the link, scene 8003, the
//     channel; every other field at its default.
std::optional<AppLinkOpen> plan_app_link_open(const service::AppLink& link,
                                              const std::optional<std::string>& home_app_id);

// The App Link handler: plan_app_link_open with the configured `homeAppId`;
// NotHandled when no app can be named, otherwise starts open_app_link_task on
// the shared runtime and gives Handled at once.
service::AppLinkOutcome handle_app_link(const service::AppLink& link);

// Makes the app ready (prepare_ovapp_for_navigation: registry listing,
// install on demand, channel); a failure goes to report_registry_status_error
// and nothing opens; otherwise opens the app (open_ovapp). Either failure is
// logged as the warning "AppLink open failed for {app id}: {error}".
asio::awaitable<void> open_app_link_task(std::string app_id, update::ReleaseType channel,
                                         ovapp::StartupOptions options);

// The host's page validator of navigation targets: the app's instance on its
// effective channel, loaded when it is not (InvalidTarget "ovapp {app id} is
// not available: {error}"), must configure `page` when one is named
// (InvalidTarget "page name is not configured: {page}"). Blocks while the
// instance loads: not for runtime or UI threads.
std::expected<void, service::NavigationError> validate_navigation_page(const std::string& app_id,
                                                                       const std::optional<std::string>& page);

}  // namespace orvane::host
