#include "ui/app_switching.h"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/bridge/navigator_options.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "surface/open_surface.h"
#include "ui/dialogs.h"

namespace orvane::logic::ui {
namespace {

using Settled = std::expected<vesk::Value, ApiError>;

struct AppTarget {
    std::string app_id;
    std::optional<std::string> path;
    std::optional<std::string> page;
    std::optional<vesk::Value> query;
    std::optional<std::string> channel;
    std::optional<std::string> target_version;
};

Converted<vesk::Value> any_value(const vesk::Value& value) { return value; }

std::expected<AppTarget, ApiError> read_app_target(const vesk::Value& argument) {
    auto object = dialog_options(argument);
    if (!object) return std::unexpected(std::move(object.error()));
    AppTarget target;
    auto done = RecordReader(*object)
                    .required<std::string>("appId", "appid", target.app_id, convert_text)
                    .optional<std::string>("path", "path", target.path, convert_text)
                    .optional<std::string>("page", "page", target.page, convert_text)
                    .optional<vesk::Value>("query", "query", target.query, any_value)
                    .optional<std::string>("channel", "channel", target.channel, convert_text)
                    .optional<std::string>("targetVersion", "target_version", target.target_version, convert_text)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return target;
}

// The query as JSON, read back the way the script writes it.
std::expected<std::optional<nlohmann::json>, ApiError> query_json(const std::optional<vesk::Value>& query) {
    if (!query) return std::nullopt;
    auto text = query->to_json_text();
    if (!text) return std::unexpected(ovapp_error_to_js_error(ovapp::OvAppError::bridge(text.error().message)));
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded())
        return std::unexpected(ovapp_error_to_js_error(ovapp::OvAppError::bridge("query is not JSON: " + *text)));
    return parsed;
}

asio::awaitable<Settled> navigate_to_app(vesk::Context context, AppTarget target) {
    auto caller = calling_app(context);
    if (!caller) co_return std::unexpected(std::move(caller.error()));
    if (auto form = ovapp::bridge::check_page_target(target.page, target.path); !form)
        co_return std::unexpected(ovapp_error_to_js_error(form.error()));
    if (target.app_id.empty())
        co_return std::unexpected(
            ovapp_error_to_js_error(ovapp::OvAppError::invalid_parameter("navigateToApp requires appId")));
    if (target.app_id == (*caller)->app_id()) co_return context.undefined();
    // An aside is not turned into the main app behind the user's back.
    if (ovapp::lookup_ovapp(target.app_id)) {
        const auto status = ovapp::ovapp_surface_status(target.app_id);
        if (status && status->placement == 1)
            co_return std::unexpected(surface_error_to_js(
                SurfaceErrorKind::AlreadyOpenOtherRole,
                fmt::format("ovapp '{}' is already open as an aside; close it before navigating to it as a main",
                            target.app_id)));
    }
    auto query = query_json(target.query);
    if (!query) co_return std::unexpected(std::move(query.error()));
    ovapp::bridge::NavigateToAppOptions options{target.app_id,          target.path,    target.page,
                                                std::move(*query),      target.channel, target.target_version};
    auto navigating = ovapp::navigate_to_app_from((*caller)->app_id(), std::move(options), nullptr);
    if (auto done = co_await std::move(navigating); !done)
        co_return std::unexpected(ovapp_error_to_js_error(done.error()));
    co_return context.undefined();
}

asio::awaitable<Settled> navigate_back_app(vesk::Context context) {
    auto caller = calling_app(context);
    if (!caller) co_return std::unexpected(std::move(caller.error()));
    if (auto closed = ovapp::navigate_back_app_from((*caller)->app_id(), (*caller)->session_id()); !closed)
        co_return std::unexpected(ovapp_error_to_js_error(closed.error()));
    co_return context.undefined();
}

vesk::Result<vesk::Value> navigate_to_app_member(const vesk::CallInfo& call) {
    auto target = read_app_target(call.arg(0));
    if (!target) return std::unexpected(std::move(target.error()));
    return surface::settle_with(call.context, navigate_to_app(call.context, std::move(*target)));
}

vesk::Result<vesk::Value> navigate_back_app_member(const vesk::CallInfo& call) {
    return surface::settle_with(call.context, navigate_back_app(call.context));
}

}  // namespace

void register_app_switching_operations() {
    register_ov_operation("navigateToApp", navigate_to_app_member);
    register_ov_operation("navigateBackApp", navigate_back_app_member);
}

}  // namespace orvane::logic::ui
