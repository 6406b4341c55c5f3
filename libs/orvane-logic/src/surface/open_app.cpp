// ov.shell.openApp: the Control app shows another mini-app as the window's
// main app or as an aside. A live instance on the requested channel is moved
// by the shell when the other placement is asked for, presented again and
// navigated to the page asked for; otherwise the app is made available
// (listing gate, install or exact version, channel switch) and opened in the
// placement.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/context.h>

#include "calling_app.h"
#include "orvane/base/text.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/declared_surfaces.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_opening.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/navigation_surface.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/update/channel.h"
#include "surface/host_answer.h"
#include "surface/open_app.h"
#include "surface/open_declared.h"
#include "surface/open_surface.h"
#include "surface/shell_queries.h"
#include "surface/surface_errors.h"
#include "process_state.h"
#include "surface/surface_options.h"

namespace orvane::logic {
namespace surface {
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

// The parsed request the roads work from.
struct AppRequest {
    std::string app_id;
    bool aside = false;
    std::optional<std::string> edge;  // the trimmed word
    std::optional<std::string> page;
    std::optional<std::string> query;  // as a page query
    std::optional<std::string> target_version;
    bool draft = false;
};

using Step = std::expected<void, ovapp::OvAppError>;

// The start request of the page and query asked for on `app`: ResourceNotFound
// "page name: {}" for a page it does not configure.
std::expected<ovapp::StartupOptions, ovapp::OvAppError> start_request(const ovapp::OvApp& app,
                                                                      const AppRequest& request) {
    ovapp::StartupOptions options;
    if (request.page) {
        auto path = ovapp::resolve_page_path(app, *request.page);
        if (!path) return std::unexpected(ovapp::OvAppError::resource_not_found("page name: " + *request.page));
        options.path = std::move(*path);
    }
    if (request.query) options.query = *request.query;
    options.channel = request.draft ? 1 : 0;
    options.aside = request.aside;
    return options;
}

OpenAppMover installed_mover() {
    logic::detail::StateRef state;
    std::lock_guard lock(state->open_app_mover.mutex);
    return state->open_app_mover.value;
}

// The role of `id` in the window: the app's own graph, else the caller's,
// where asides are docked (3: neither has it).
std::uint8_t window_role(const ovapp::OvApp& app, const ovapp::OvApp& caller, std::string_view id) {
    const auto own = ovapp::app_surface_role(app, id);
    return own <= 2 ? own : ovapp::app_surface_role(caller, id);
}

// Moves the live app into the placement asked for through the shell.
asio::awaitable<Step> move_live_app(const ovapp::OvApp& caller, const std::shared_ptr<ovapp::OvApp>& app,
                                    const AppRequest& request) {
    using ovapp::OvAppError;
    if (!installed_mover())
        co_return std::unexpected(
            OvAppError::unsupported_operation("this host cannot move a live ovapp between main and aside"));
    const auto status = ovapp::ovapp_surface_status(request.app_id);
    if (!status) co_return std::unexpected(OvAppError::resource_not_found("ovapp is not open: " + request.app_id));
    if ((status->placement == 1) == request.aside) co_return Step();
    if (request.aside) {
        const auto main = ovapp::app_main_surface_id(request.app_id);
        if (ovapp::is_stable_root_main(*app, main) || ovapp::is_stable_root_main(caller, main))
            co_return std::unexpected(OvAppError::surface_role_locked("the stable root main surface cannot change role"));
        if (window_role(*app, caller, main) != 0) {
            const auto state = ovapp::primary_surface_state(*app);
            bool has_main = false;
            {
                std::lock_guard lock(state->graph_mutex);
                has_main = state->graph.current_main.has_value();
            }
            if (has_main)
                co_return std::unexpected(OvAppError::surface_conflict(fmt::format(
                    "ovapp '{}' is open only inside another surface's app navigation", request.app_id)));
            co_return std::unexpected(OvAppError::unsupported_operation("this host cannot move a live ovapp out of main"));
        }
    } else {
        const auto surface = ovapp::ovapp_current_surface_id(*app).value_or(ovapp::app_main_surface_id(request.app_id));
        if (window_role(*app, caller, surface) != 1)
            co_return std::unexpected(OvAppError::unsupported_operation("this host cannot move a live aside into main"));
    }
    // Asked again: the slot may have been emptied meanwhile, which counts as a refusal.
    const auto mover = installed_mover();
    std::optional<bool> moved;
    if (mover) {
        auto asking = await_host_answer<bool>(
            [mover, id = request.app_id, to_main = !request.aside,
             edge = request.edge.value_or("")](std::function<void(bool)> done) { mover(id, to_main, edge, std::move(done)); });
        moved = co_await std::move(asking);
    }
    if (!moved.value_or(false))
        co_return std::unexpected(OvAppError::runtime(fmt::format("the shell could not move ovapp '{}' to {}",
                                                                  request.app_id, request.aside ? "aside" : "main")));
    co_return Step();
}

// The live road: target, move, present, navigate. Its failures are the
// surface-operation errors of "open".
asio::awaitable<std::expected<void, ApiError>> open_live(std::shared_ptr<ovapp::OvApp> caller,
                                                         std::shared_ptr<ovapp::OvApp> app, AppRequest request,
                                                         bool differs) {
    std::optional<ovapp::StartupOptions> target;
    if (request.page || request.query) {
        auto made = start_request(*app, request);
        if (!made) co_return std::unexpected(surface_operation_error("open", made.error()));
        target = std::move(*made);
    }
    if (differs) {
        auto moving = move_live_app(*caller, app, request);
        if (auto moved = co_await std::move(moving); !moved)
            co_return std::unexpected(surface_operation_error("open", moved.error()));
    }
    auto running = ovapp::lookup_ovapp(request.app_id);
    if (!running)
        co_return std::unexpected(surface_operation_error(
            "open", ovapp::OvAppError::resource_not_found("ovapp is not active: " + request.app_id)));
    if (!request.aside) {
        ovapp::notify_surface_change(*running);
    } else {
        const auto surface = ovapp::ovapp_current_surface_id(*running).value_or(ovapp::app_main_surface_id(request.app_id));
        auto presenting = present_declared_surface(DeclaredSurfaceRequest{surface, std::nullopt, request.edge});
        if (auto shown = co_await std::move(presenting); !shown) {
            ovapp::StartupOptions again = target.value_or(ovapp::StartupOptions{});
            again.channel = request.draft ? 1 : 0;
            auto opening = ovapp::open_ovapp_as(caller, request.app_id, true, request.edge, std::move(again));
            auto opened = co_await std::move(opening);
            if (!opened) co_return std::unexpected(surface_operation_error("open", opened.error()));
            co_return std::expected<void, ApiError>();
        }
    }
    if (target)
        if (auto navigated = ovapp::resolve_app_navigation(running, *target); !navigated)
            co_return std::unexpected(surface_operation_error("open", navigated.error()));
    co_return std::expected<void, ApiError>();
}

// The app record the call resolves with.
Opened finish(const vesk::Context& context, const std::shared_ptr<ovapp::OvApp>& caller, const std::string& app_id) {
    auto record = app_surface_record(context, caller, app_id);
    if (!record) return std::unexpected(std::move(record.error()));
    if (record->is_undefined())
        return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::Failed, fmt::format("ovapp '{}' was not placed in the window", app_id)));
    return *record;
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
    if (aside && running && ovapp::is_stable_root_main(**caller, ovapp::app_main_surface_id(app_id)))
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

    AppRequest parsed{app_id, aside, edge, texts[0], std::nullopt, texts[2], draft};
    if (!query->is_nullish()) {
        auto encoded = query_text(*query);
        if (!encoded) co_return std::unexpected(std::move(encoded.error()));
        parsed.query = std::move(*encoded);
    }
    if (running && current != 2) {
        const bool differs = aside != (current == 1);
        const bool same_channel = running->is_draft() == draft;
        if (differs && !same_channel)
            co_return std::unexpected(surface_error_to_js(
                SurfaceErrorKind::AlreadyOpenOtherRole,
                fmt::format("ovapp '{}' is live on another channel; close it before opening it as {}", app_id,
                            aside ? "aside" : "main")));
        if (same_channel) {
            auto live = open_live(*caller, running, std::move(parsed), differs);
            auto opened = co_await std::move(live);
            if (!opened) co_return std::unexpected(std::move(opened.error()));
            co_return finish(context, *caller, app_id);
        }
    }

    std::optional<std::string> version;
    if (parsed.target_version) {
        version = std::string(base::trim_white_space(*parsed.target_version));
        if (version->empty())
            co_return std::unexpected(
                ovapp_error_to_js_error(ovapp::OvAppError::invalid_parameter("targetVersion cannot be empty")));
    }
    auto preparing = ovapp::prepare_ovapp_open(app_id, draft, std::move(version), nullptr);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(ovapp_error_to_js_error(prepared.error()));
    auto startup = start_request(**prepared, parsed);
    if (!startup) co_return std::unexpected(ovapp_error_to_js_error(startup.error()));
    auto opening = ovapp::open_ovapp_as(*caller, app_id, aside, edge, std::move(*startup));
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(surface_operation_error("open", opened.error()));
    ovapp::schedule_background_update_check(app_id, (*opened)->is_draft());
    co_return finish(context, *caller, app_id);
}

}  // namespace

vesk::Result<vesk::Value> shell_open_app_call(const vesk::CallInfo& call) {
    return settle_with(call.context, open_app(call.context, call.arg(0), call.arg(1)));
}

void register_open_app_operation() { register_ov_operation("shell.openApp", shell_open_app_call); }

}  // namespace surface

void install_open_app_mover(OpenAppMover mover) {
    detail::StateRef state;
    std::lock_guard lock(state->open_app_mover.mutex);
    state->open_app_mover.value = std::move(mover);
}

}  // namespace orvane::logic
