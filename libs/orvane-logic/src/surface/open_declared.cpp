#include "surface/open_declared.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <vesk/context.h>

#include "calling_app.h"
#include "object_keys.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/declared_surfaces.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/async_mutex.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_opening.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/ovapp/session/surface_state.h"
#include "surface/host_answer.h"
#include "surface/linked_handles.h"
#include "surface/open_surface.h"
#include "surface/shell_queries.h"
#include "surface/surface_errors.h"
#include "surface/surface_options.h"
#include "process_state.h"

namespace orvane::logic {

namespace {

// What a slot holds now; its handler is called after the lock is released.
template <class T>
T slot_copy(T detail::SurfacePresenters::*slot) {
    detail::StateRef state;
    std::lock_guard lock(state->surface_presenters.mutex);
    return state->surface_presenters.*slot;
}

std::uint8_t panel_edge(app_context::PanelPosition position) {
    switch (position) {
        case app_context::PanelPosition::Left: return 0;
        case app_context::PanelPosition::Right: return 1;
        case app_context::PanelPosition::Top: return 2;
        case app_context::PanelPosition::Bottom: return 3;
    }
    return 1;
}

}  // namespace

std::vector<HostSurfaceDeclaration> host_surface_declarations() {
    {
        detail::StateRef state;
        std::lock_guard lock(state->surface_presenters.mutex);
        if (state->surface_presenters.declarations) return *state->surface_presenters.declarations;
    }
    std::vector<HostSurfaceDeclaration> out;
    const auto* config = app_context::installed_app_config();
    if (!config || !config->panels) return out;
    for (const auto& item : config->panels->items) {
        HostSurfaceDeclaration declaration{item.id, 1, panel_edge(item.position), "ovapp", {}, {}};
        if (item.content.kind == app_context::PanelContentKind::Terminal) {
            declaration.content_kind = "native";
            declaration.native_name = "terminal";
        } else {
            declaration.app_id = item.content.app_id;
        }
        out.push_back(std::move(declaration));
    }
    return out;
}

void use_host_surface_declarations(std::optional<std::vector<HostSurfaceDeclaration>> declarations) {
    detail::StateRef state;
    std::lock_guard lock(state->surface_presenters.mutex);
    state->surface_presenters.declarations = std::move(declarations);
}

void install_native_surface_presenter(NativeSurfacePresenter presenter) {
    detail::StateRef state;
    std::lock_guard lock(state->surface_presenters.mutex);
    state->surface_presenters.native = std::move(presenter);
}

void install_declared_surface_presenter(DeclaredSurfacePresenter presenter) {
    detail::StateRef state;
    std::lock_guard lock(state->surface_presenters.mutex);
    state->surface_presenters.declared = std::move(presenter);
}

void request_declared_surface(const DeclaredSurfaceRequest& request, SurfaceShown done) {
    const auto presenter = slot_copy(&detail::SurfacePresenters::declared);
    if (!presenter)
        return done(std::unexpected(
            platform::PlatformError::not_supported("managed surfaces are not supported on this Linux host")));
    presenter(request, std::move(done));
}

namespace surface {

void use_presentation_round_wait(RoundWait wait) {
    detail::StateRef state;
    std::lock_guard lock(state->surface_presenters.mutex);
    state->surface_presenters.round_wait = std::move(wait);
}

asio::awaitable<std::expected<void, platform::PlatformError>> present_declared_surface(DeclaredSurfaceRequest request) {
    using Shown = std::expected<void, platform::PlatformError>;
    auto asking = await_host_answer<Shown>([request = std::move(request)](std::function<void(Shown)> done) {
        request_declared_surface(request, std::move(done));
    });
    auto answer = co_await std::move(asking);
    // A presenter that refuses answers so; one that drops the answer failed.
    if (!answer) co_return std::unexpected(platform::PlatformError::platform("managed surface provider completion dropped"));
    co_return std::move(*answer);
}

namespace {

using Opened = std::expected<vesk::Value, ApiError>;
// The record and the kind it is labelled with.
using Record = std::expected<std::pair<vesk::Value, std::string_view>, ApiError>;
constexpr int kPresentationRounds = 250;
constexpr std::chrono::milliseconds kPresentationRound{20};
constexpr std::string_view kRoleWords[] = {"main", "aside", "float"};
constexpr std::string_view kEdgeWords[] = {"left", "right", "top", "bottom"};
constexpr std::string_view kShellOptionKeys[] = {"key", "as", "edge"};
constexpr std::string_view kRootLocked = "the stable root main surface cannot change role";
constexpr std::string_view kEdgeOnlyAside = "edge is only valid for an aside surface";

// Numbers are never given out twice in a run.
std::atomic<std::uint64_t> g_instance_sequence{0};

std::unexpected<ApiError> refusal(SurfaceErrorKind kind, std::string message) {
    return std::unexpected(surface_error_to_js(kind, std::move(message)));
}

std::optional<HostSurfaceDeclaration> find_declaration(std::string_view id) {
    for (auto& declaration : host_surface_declarations())
        if (declaration.id == id) return declaration;
    return std::nullopt;
}

std::string native_title(std::string_view name) {
    if (name == "terminal") return "Terminal";
    if (name == "browser") return "Browser";
    return std::string(name);
}

std::expected<void, platform::PlatformError> present_native(const NativeSurfaceRequest& request) {
    const auto presenter = slot_copy(&detail::SurfacePresenters::native);
    if (!presenter)
        return std::unexpected(
            platform::PlatformError::not_supported("managed native surfaces are not supported on this Linux host"));
    return presenter(request);
}

// A request field that is absent, or a string.
std::expected<std::optional<std::string>, ApiError> optional_text(const vesk::Value& request, const char* name) {
    auto value = request.get(name);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_nullish()) return std::nullopt;
    if (!value->is_string()) return refusal(SurfaceErrorKind::InvalidArg, fmt::format("{} must be a string", name));
    return value->as_string().value_or("");
}

// The declared native surface `surface_id` (the declaration's own id, or a
// keyed instance's) placed with the requested role and edge and shown.
asio::awaitable<Opened> open_native(vesk::Context context, std::shared_ptr<ovapp::OvApp> app, std::string declared_id,
                                    std::optional<std::string> key, std::optional<std::uint8_t> role,
                                    std::optional<std::uint8_t> edge) {
    const auto state = ovapp::primary_surface_state(*app);
    const auto pair_lock = ovapp::surface_operation_lock(*state, declared_id, key);
    const auto guard = co_await pair_lock->lock();
    if (!guard) co_return refusal(SurfaceErrorKind::Failed, "surface open was cancelled: " + declared_id);

    const auto declaration = find_declaration(declared_id);
    if (!declaration)
        co_return refusal(SurfaceErrorKind::NotDeclared, fmt::format("unknown declared native surface: {}", declared_id));
    if (declaration->content_kind != "native" || declaration->native_name.empty())
        co_return refusal(SurfaceErrorKind::InvalidArg,
                          fmt::format("surface '{}' does not use a native provider", declared_id));
    const std::string& name = declaration->native_name;

    ovapp::SurfaceNode node;
    {
        std::lock_guard lock(state->graph_mutex);
        const ovapp::SurfaceNode* found = nullptr;
        for (const auto& candidate : state->graph.nodes) {
            const auto identity = ovapp::native_surface_identity(candidate);
            const bool same = key ? identity && identity->first == name && identity->second == key
                                  : candidate.id == declared_id;
            if (same) {
                found = &candidate;
                break;
            }
        }
        if (found) {
            node = *found;
            if (role) {
                if (ovapp::is_stable_root(state->graph, node.id)) {
                    if (*role != 0) co_return refusal(SurfaceErrorKind::RoleLocked, std::string(kRootLocked));
                    node.edge.reset();
                } else {
                    node.role = static_cast<ovapp::SurfaceNodeRole>(*role);
                    if (*role != 1) node.edge.reset();
                }
            }
            if (node.role == ovapp::SurfaceNodeRole::Aside && edge) node.edge = ovapp::edge_of_code(*edge);
        } else {
            node.id = key ? fmt::format("native:{}:{}", name, g_instance_sequence.fetch_add(1)) : declared_id;
            node.content = ovapp::SurfaceContent::declared(name, key);
            node.role = static_cast<ovapp::SurfaceNodeRole>(role.value_or(declaration->role));
            if (node.role == ovapp::SurfaceNodeRole::Aside) node.edge = ovapp::edge_of_code(edge.value_or(declaration->edge));
        }
    }
    if (edge && node.role != ovapp::SurfaceNodeRole::Aside)
        co_return refusal(SurfaceErrorKind::InvalidArg, std::string(kEdgeOnlyAside));
    if (node.role == ovapp::SurfaceNodeRole::Float && key)
        co_return refusal(SurfaceErrorKind::UnsupportedPlacement, "native float surfaces do not support instances");

    std::string title = native_title(name);
    {
        std::lock_guard lock(state->graph_mutex);
        if (auto held = ovapp::surface_title(state->graph, node.id)) title = std::move(*held);
    }
    NativeSurfaceRequest request{node.id, name, key, static_cast<std::uint8_t>(node.role), ovapp::edge_code(node.edge),
                                 title};
    if (auto presented = ovapp::surface_result_to_host(present_native(request)); !presented)
        co_return std::unexpected(surface_operation_error("open", presented.error()));

    node.hidden = false;
    bool main = false;
    {
        std::lock_guard lock(state->graph_mutex);
        (void)ovapp::place_window_surface(state->graph, node);
        (void)ovapp::set_surface_record_string(state->graph, node.id, title);
        main = node.role == ovapp::SurfaceNodeRole::Main;
        if (main) (void)ovapp::activate_window_main(state->graph, node.id);
    }
    if (main) ovapp::set_main_changed(*state, false);
    ovapp::publish_app_surfaces(*state);
    co_return declared_surface_record(context, app, node.id, static_cast<std::uint8_t>(node.role), std::nullopt);
}

// The declared surface's mini-app made available on its effective channel,
// as a navigation from outside the pages would.
asio::awaitable<std::expected<void, ApiError>> prepare_content_app(std::string app_id) {
    const bool draft = ovapp::effective_draft_channel(app_id, ovapp::ChannelRequest::None);
    auto preparing = ovapp::prepare_ovapp_for_navigation(std::move(app_id), draft);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(declared_availability_error(prepared.error()));
    co_return std::expected<void, ApiError>();
}

// Whether the mini-app is presented in its window, waited for while it does
// not run or has no placement yet; none once the rounds are spent or a placed
// app is not presented.
asio::awaitable<std::optional<bool>> presentation_of(std::string app_id) {
    const auto wait = slot_copy(&detail::SurfacePresenters::round_wait);
    const auto presented = [&]() -> std::optional<bool> {
        const auto status = ovapp::lookup_ovapp(app_id) ? ovapp::ovapp_surface_status(app_id) : std::nullopt;
        if (!status) return std::nullopt;
        return status->status == 0 || status->status == 2 || status->status == 3;
    };
    for (int round = 0; round < kPresentationRounds; ++round) {
        if (const auto decided = presented()) {
            if (*decided) co_return true;
            co_return std::nullopt;
        }
        if (wait) {
            auto pause = wait(kPresentationRound);
            co_await std::move(pause);
        } else {
            asio::steady_timer timer(co_await asio::this_coro::executor, kPresentationRound);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
    if (presented().value_or(false)) co_return true;
    co_return std::nullopt;
}

// The core both members share: checks the request in order, then opens.
asio::awaitable<Record> open_declared_core(vesk::Context context, vesk::Value request, bool overrides) {
    auto surface_field = request.get("surface");
    if (!surface_field) co_return std::unexpected(std::move(surface_field.error()));
    if (!surface_field->is_string()) co_return refusal(SurfaceErrorKind::InvalidArg, "surface must be a string");
    auto key = optional_text(request, "key");
    if (!key) co_return std::unexpected(std::move(key.error()));
    if (*key && ((*key)->empty() || (*key)->size() > 128))
        co_return refusal(SurfaceErrorKind::InvalidArg, "key must contain 1 to 128 UTF-8 bytes");
    auto edge_text = optional_text(request, "edge");
    if (!edge_text) co_return std::unexpected(std::move(edge_text.error()));
    std::optional<std::uint8_t> edge;
    if (*edge_text) {
        const auto word = base::trim_white_space(**edge_text);
        for (std::uint8_t i = 0; i < 4; ++i)
            if (word == kEdgeWords[i]) edge = i;
        if (!edge)
            co_return refusal(SurfaceErrorKind::InvalidArg,
                              fmt::format("edge must be left, right, top, or bottom; got {}", **edge_text));
    }
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    const std::string id(base::trim_white_space(surface_field->as_string().value_or("")));
    if (id.empty()) co_return refusal(SurfaceErrorKind::InvalidArg, "surface must be non-empty");
    auto as_text = optional_text(request, "as");
    if (!as_text) co_return std::unexpected(std::move(as_text.error()));
    std::optional<std::uint8_t> role;
    if (*as_text) {
        for (std::uint8_t i = 0; i < 3; ++i)
            if (**as_text == kRoleWords[i]) role = i;
        if (!role)
            co_return refusal(SurfaceErrorKind::InvalidArg,
                              fmt::format("as must be main, aside, or float; got {}", **as_text));
    }
    if ((role || *key || edge) && !overrides)
        co_return refusal(SurfaceErrorKind::Denied, "declared-surface overrides are reserved; use ov.shell.openDeclared");
    if (role && *role != 0 && !*key && ovapp::is_stable_root_main(**app, id))
        co_return refusal(SurfaceErrorKind::RoleLocked, std::string(kRootLocked));
    std::optional<std::uint8_t> effective = role;
    if (!effective)
        if (const auto existing = ovapp::app_surface_role(**app, id); existing <= 2) effective = existing;
    if (edge && effective && *effective != 1)
        co_return refusal(SurfaceErrorKind::InvalidArg, std::string(kEdgeOnlyAside));

    std::optional<std::string> content_app;
    if (const auto shown = ovapp::find_app_surface(**app, id); shown && ovapp::is_ovapp_content(*shown))
        content_app = shown->text;
    const auto declaration = find_declaration(id);
    if (!content_app && declaration && declaration->content_kind == "ovapp") content_app = declaration->app_id;
    if (*key && content_app)
        co_return refusal(SurfaceErrorKind::CapabilityMissing, "key is supported only for declared native surfaces");
    if (!content_app && !(declaration && declaration->content_kind == "url")) {
        auto native = co_await open_native(context, std::move(*app), id, std::move(*key), role, edge);
        if (!native) co_return std::unexpected(std::move(native.error()));
        co_return std::pair{std::move(*native), std::string_view("declared")};
    }
    if (content_app) {
        auto preparing = prepare_content_app(*content_app);
        if (auto prepared = co_await std::move(preparing); !prepared) co_return std::unexpected(prepared.error());
    }
    DeclaredSurfaceRequest shown_request{id, std::nullopt, std::nullopt};
    if (effective) shown_request.role = std::string(kRoleWords[*effective]);
    if (edge) shown_request.edge = std::string(kEdgeWords[*edge]);
    auto presenting = present_declared_surface(std::move(shown_request));
    auto presented = co_await std::move(presenting);
    if (auto shown = ovapp::surface_result_to_host(std::move(presented)); !shown)
        co_return std::unexpected(surface_operation_error("open", shown.error()));
    if (content_app) {
        auto waiting = presentation_of(*content_app);
        if (const auto visible = co_await std::move(waiting)) {
            auto record = app_surface_record(context, *app, *content_app, "opener");
            if (!record) co_return std::unexpected(std::move(record.error()));
            if (!record->is_undefined()) co_return std::pair{std::move(*record), std::string_view("app")};
        }
    }
    const std::uint8_t record_role = effective ? *effective : declaration ? declaration->role : std::uint8_t{1};
    auto record = declared_surface_record(context, *app, id, record_role, std::nullopt);
    if (!record) co_return std::unexpected(std::move(record.error()));
    co_return std::pair{std::move(*record), std::string_view("declared")};
}

asio::awaitable<Opened> shell_open_declared(vesk::Context context, vesk::Value id, vesk::Value options) {
    if (!id.is_string())
        co_return refusal(SurfaceErrorKind::InvalidArg, "ov.shell.openDeclared id must be a string");
    if (options.is_nullish()) options = context.new_object();
    if (!options.is_object())
        co_return refusal(SurfaceErrorKind::InvalidArg, "ov.shell.openDeclared options must be an object");
    if (auto keys = reject_unknown_surface_options(context, options, kShellOptionKeys, "ov.shell.openDeclared"); !keys)
        co_return std::unexpected(std::move(keys.error()));
    auto key = read_surface_key(options);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto request = context.new_object();
    if (auto set = request.set("surface", id); !set) co_return std::unexpected(std::move(set.error()));
    if (*key)
        if (auto set = request.set("key", context.string(**key)); !set) co_return std::unexpected(std::move(set.error()));
    constexpr std::string_view kCopied[] = {"as", "edge"};
    if (auto copied = copy_listed_options(options, request, kCopied); !copied)
        co_return std::unexpected(std::move(copied.error()));
    auto record = co_await open_declared_core(context, request, true);
    if (!record) co_return std::unexpected(std::move(record.error()));
    std::optional<std::string_view> key_label;
    if (*key) key_label = **key;
    if (auto done = label_surface_handle(context, record->first, record->second, std::nullopt, std::nullopt, key_label);
        !done)
        co_return std::unexpected(std::move(done.error()));
    co_return std::move(record->first);
}

asio::awaitable<Opened> surface_open_declared(vesk::Context context, vesk::Value surface, vesk::Value options) {
    if (!options.is_undefined()) {
        auto keys = own_enumerable_keys(context, options);
        if (!keys) co_return std::unexpected(std::move(keys.error()));
        if (!keys->empty())
            co_return refusal(SurfaceErrorKind::InvalidArg,
                              "ov.surface.openDeclared takes no options; use ov.shell.openDeclared to set key, as, or edge");
    }
    auto request = context.new_object();
    if (auto set = request.set("surface", surface); !set) co_return std::unexpected(std::move(set.error()));
    auto record = co_await open_declared_core(context, request, false);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (auto done = label_surface_handle(context, record->first, record->second, std::nullopt, std::nullopt,
                                         std::nullopt);
        !done)
        co_return std::unexpected(std::move(done.error()));
    co_return std::move(record->first);
}

}  // namespace

vesk::Result<vesk::Value> shell_open_declared_call(const vesk::CallInfo& call) {
    return settle_with(call.context, shell_open_declared(call.context, call.arg(0), call.arg(1)));
}

vesk::Result<vesk::Value> surface_open_declared_call(const vesk::CallInfo& call) {
    auto surface = call.arg(0).to_string();
    if (!surface) return std::unexpected(std::move(surface.error()));
    vesk::Value options = call.arg(1);
    if (!options.is_undefined()) {
        auto object = convert_object(options);
        if (!object) {
            auto error = vesk::host_error(object.error().code, object.error().message);
            error.name = object.error().name;
            return std::unexpected(std::move(error));
        }
    }
    return settle_with(call.context,
                       surface_open_declared(call.context, call.context.string(*surface), std::move(options)));
}

void register_open_declared_operations() {
    register_ov_operation("shell.openDeclared", shell_open_declared_call);
    register_ov_operation("surface.openDeclared", surface_open_declared_call);
}

}  // namespace surface
}  // namespace orvane::logic
