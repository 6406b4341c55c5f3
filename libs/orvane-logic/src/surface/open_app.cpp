// ov.shell.openApp: the Control app shows another mini-app as the window's
// main app or as an aside. A live instance on the requested channel in the
// requested placement is presented again; one that would have to move
// between main and aside is refused (this host has no mover); otherwise the
// app is made ready on its channel and opened in the placement.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/context.h>

#include "calling_app.h"
#include "orvane/base/text.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_opening.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/update/channel.h"
#include "surface/open_app.h"
#include "surface/open_surface.h"
#include "surface/shell_queries.h"
#include "surface/surface_errors.h"
#include "surface/surface_options.h"

namespace orvane::logic::surface {
namespace {

using Opened = std::expected<vesk::Value, ApiError>;
constexpr std::string_view kAppOptionKeys[] = {"as", "edge", "page", "query", "channel", "targetVersion"};

std::unexpected<ApiError> invalid(std::string message) {
    return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, std::move(message)));
}

std::expected<std::optional<std::string>, ApiError> text_field(const vesk::Value& request, const char* name) {
    auto value = request.get(name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_nullish()) return std::nullopt;
    if (!value->is_string()) return invalid(fmt::format("{} must be a string", name));
    return value->as_string().value_or("");
}

// The query object as a page query string: keys in their order, string
// values as they are, any other value as its JSON text.
std::expected<std::string, ApiError> query_text(const vesk::Value& query) {
    auto text = query.to_json_text();
    if (!text) return std::unexpected(std::move(text.error()));
    const auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return invalid("query must be an object");
    std::string out;
    for (const auto& [key, value] : parsed.items()) {
        if (!out.empty()) out += '&';
        out += base::percent_encode(key) + "=" +
               base::percent_encode(value.is_string() ? value.get<std::string>() : value.dump());
    }
    return out;
}

asio::awaitable<Opened> open_app(vesk::Context context, vesk::Value id, vesk::Value options) {
    auto caller = calling_app(context);
    if (!caller) co_return std::unexpected(std::move(caller.error()));
    if (!id.is_string()) co_return invalid("ov.shell.openApp appId must be a string");
    if (options.is_nullish()) options = context.new_object();
    if (!options.is_object()) co_return invalid("ov.shell.openApp options must be an object");
    if (auto keys = reject_unknown_surface_options(context, options, kAppOptionKeys, "ov.shell.openApp"); !keys)
        co_return std::unexpected(std::move(keys.error()));
    auto request = context.new_object();
    if (auto set = request.set("appId", id); !set) co_return std::unexpected(std::move(set.error()));
    if (auto copied = copy_listed_options(options, request, kAppOptionKeys); !copied)
        co_return std::unexpected(std::move(copied.error()));

    auto app_field = text_field(request, "appId");
    if (!app_field) co_return std::unexpected(std::move(app_field.error()));
    const std::string app_id(base::trim_white_space(app_field->value_or("")));
    if (app_id.empty()) co_return invalid("appId must be non-empty");
    auto edge_text = text_field(request, "edge");
    if (!edge_text) co_return std::unexpected(std::move(edge_text.error()));
    std::optional<std::string> edge;
    if (*edge_text) {
        const std::string word(base::trim_white_space(**edge_text));
        if (word != "left" && word != "right" && word != "top" && word != "bottom")
            co_return invalid(fmt::format("edge must be left, right, top, or bottom; got {}", **edge_text));
        edge = word;
    }
    const auto running = ovapp::lookup_ovapp(app_id);
    const auto status = running ? ovapp::ovapp_surface_status(app_id) : std::nullopt;
    const std::uint8_t current = status ? status->placement : std::uint8_t{2};
    auto as_field = request.get("as");
    if (!as_field) co_return std::unexpected(std::move(as_field.error()));
    bool aside = current == 1;
    if (!as_field->is_nullish()) {
        if (!as_field->is_string()) co_return invalid("as must be a string");
        const auto word = as_field->as_string().value_or("");
        if (word != "main" && word != "aside")
            co_return invalid(fmt::format("an app surface supports as: 'main' | 'aside'; got {}", word));
        aside = word == "aside";
    }
    if (aside && running && ovapp::is_stable_root_main(**caller, app_id))
        co_return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::RoleLocked, "the stable root main surface cannot change role"));
    if (edge && !aside) co_return invalid("edge is only valid when the app opens as an aside");
    auto query = request.get("query");
    if (!query) co_return std::unexpected(std::move(query.error()));
    if (!query->is_nullish() && !query->is_object()) co_return invalid("query must be an object");
    std::optional<std::string> texts[3];
    constexpr const char* kTextKeys[] = {"page", "channel", "targetVersion"};
    for (int i = 0; i < 3; ++i) {
        auto read = text_field(request, kTextKeys[i]);
        if (!read) co_return std::unexpected(std::move(read.error()));
        texts[i] = std::move(*read);
    }
    auto requested = ovapp::ChannelRequest::None;
    if (texts[1] && !texts[1]->empty()) {
        const std::string word(base::trim_white_space(*texts[1]));
        auto parsed = orvane::update::parse_update_channel(word);
        if (!parsed) co_return invalid(fmt::format("invalid channel: {}", word));
        requested = word == "draft" ? ovapp::ChannelRequest::Draft : ovapp::ChannelRequest::Release;
    }
    const bool draft = ovapp::effective_draft_channel(app_id, requested);

    if (running && current != 2) {
        const bool differs = aside != (current == 1);
        const bool same_channel = running->is_draft() == draft;
        if (differs && !same_channel)
            co_return std::unexpected(surface_error_to_js(
                SurfaceErrorKind::AlreadyOpenOtherRole,
                fmt::format("ovapp '{}' is live on another channel; close it before opening it as {}", app_id,
                            aside ? "aside" : "main")));
        if (differs)
            co_return std::unexpected(surface_operation_error(
                "open", ovapp::OvAppError::unsupported_operation(
                            "this host cannot move a live ovapp between main and aside")));
    }

    ovapp::StartupOptions startup;
    startup.page_name = texts[0];
    startup.channel = draft ? 1 : 0;
    startup.aside = aside;
    if (!query->is_nullish()) {
        auto encoded = query_text(*query);
        if (!encoded) co_return std::unexpected(std::move(encoded.error()));
        startup.query = std::move(*encoded);
    }
    auto opened = co_await ovapp::open_ovapp_as(*caller, app_id, aside, edge, std::move(startup));
    if (!opened) co_return std::unexpected(surface_operation_error("open", opened.error()));
    ovapp::schedule_background_update_check(app_id, (*opened)->is_draft());
    auto record = app_surface_record(context, *caller, app_id);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (record->is_undefined())
        co_return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::Failed, fmt::format("ovapp '{}' was not placed in the window", app_id)));
    co_return *record;
}

}  // namespace

vesk::Result<vesk::Value> shell_open_app_call(const vesk::CallInfo& call) {
    return settle_with(call.context, open_app(call.context, call.arg(0), call.arg(1)));
}

void register_open_app_operation() { register_ov_operation("shell.openApp", shell_open_app_call); }

}  // namespace orvane::logic::surface
