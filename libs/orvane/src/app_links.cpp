#include "orvane/host/app_links.h"

#include <exception>

#include <asio/co_spawn.hpp>
#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/session/open_ovapp.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/open_requests.h"

namespace orvane::host {
namespace {

constexpr std::string_view kNavigationTarget = "orvane::navigation";

ovapp::ChannelRequest channel_request(const std::optional<update::ReleaseType>& channel) {
    if (!channel) return ovapp::ChannelRequest::None;
    return *channel == update::ReleaseType::Draft ? ovapp::ChannelRequest::Draft : ovapp::ChannelRequest::Release;
}

}  // namespace

std::optional<AppLinkOpen> plan_app_link_open(const service::AppLink& link,
                                              const std::optional<std::string>& home_app_id) {
    // A plain link on an App Link host names no app to open.
    if (!link.is_ovapp_link) return std::nullopt;
    std::string app_id;
    if (link.app_id) app_id = std::string(base::trim_white_space(*link.app_id));
    if (app_id.empty() && home_app_id) app_id = *home_app_id;
    if (app_id.empty()) {
        log::warn(kNavigationTarget, "AppLink missing appId and the host has no homeAppId");
        return std::nullopt;
    }
    // Decoded escapes may hide "/" or ".."; nothing may join such an id to a path.
    if (auto safe = service::check_app_link_app_id(app_id); !safe) {
        log::warn(kNavigationTarget, "AppLink refused: {}", ovapp::to_string(safe.error()));
        return std::nullopt;
    }

    const bool draft = ovapp::effective_draft_channel(app_id, channel_request(link.channel));
    const auto channel = draft ? update::ReleaseType::Draft : update::ReleaseType::Release;
    log::info(kNavigationTarget, "AppLink accepted: appid={}, path={}, releaseType={}", app_id, link.path,
              update::channel_text(channel));

    auto options = ovapp::startup_options_from_path(link.path);
    options.query = link.query;
    options.url = link.url;
    options.scene = kAppLinkScene;
    options.channel = draft ? 1 : 0;
    return AppLinkOpen{std::move(app_id), channel, std::move(options)};
}

service::AppLinkOutcome handle_app_link(const service::AppLink& link) {
    auto plan = plan_app_link_open(link, app_context::home_app_id());
    if (!plan) return service::AppLinkOutcome::NotHandled;
    auto app_id = plan->app_id;
    asio::co_spawn(ovapp::shared_runtime(), open_app_link_task(std::move(plan->app_id), plan->channel, std::move(plan->options)),
                   [app_id = std::move(app_id)](std::exception_ptr failed) {
                       if (!failed) return;
                       try {
                           std::rethrow_exception(failed);
                       } catch (const std::exception& e) {
                           log::warn(kNavigationTarget, "AppLink open failed for {}: {}", app_id, e.what());
                       } catch (...) {
                           log::warn(kNavigationTarget, "AppLink open failed for {}: {}", app_id, "unknown failure");
                       }
                   });
    return service::AppLinkOutcome::Handled;
}

asio::awaitable<void> open_app_link_task(std::string app_id, update::ReleaseType channel,
                                         ovapp::StartupOptions options) {
    auto ready = co_await ovapp::prepare_ovapp_for_navigation(app_id, channel == update::ReleaseType::Draft);
    if (!ready) {
        ovapp::report_registry_status_error(ready.error());
        log::warn(kNavigationTarget, "AppLink open failed for {}: {}", app_id, ovapp::to_string(ready.error()));
        co_return;
    }
    auto opened = co_await ovapp::open_ovapp(app_id, std::move(options));
    if (!opened) log::warn(kNavigationTarget, "AppLink open failed for {}: {}", app_id, ovapp::to_string(opened.error()));
}

std::expected<void, service::NavigationError> validate_navigation_page(const std::string& app_id,
                                                                       const std::optional<std::string>& page) {
    auto unavailable = [&](std::string_view why) {
        return std::unexpected(service::NavigationError::invalid_target(fmt::format("ovapp {} is not available: {}", app_id, why)));
    };
    auto manager = ovapp::ovapps_manager();
    if (!manager) return unavailable(ovapp::to_string(ovapp::OvAppError::runtime("OvApps manager not initialized")));
    const bool draft = ovapp::effective_draft_channel(app_id, ovapp::ChannelRequest::None);
    auto app = ovapp::open_ovapp_locked(*manager, app_id, draft);
    if (!app) return unavailable(ovapp::to_string(app.error()));
    if (page && (!*app || !ovapp::resolve_page_path(**app, *page)))
        return std::unexpected(service::NavigationError::invalid_target("page name is not configured: " + *page));
    return {};
}

}  // namespace orvane::host
