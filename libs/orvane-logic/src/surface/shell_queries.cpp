#include "surface/shell_queries.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <vesk/runtime.h>

#include "calling_app.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_classes.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "surface/linked_handles.h"
#include "surface/open_surface.h"
#include "surface/realized_getters.h"
#include "surface/surface_handles.h"
#include "surface/surface_options.h"
#include "surface/surface_url.h"
#include "surface/url_tab_handle.h"

namespace orvane::logic::surface {
namespace {

// (caller id, caller session, target id, target session), or for declared
// surfaces (caller id, caller session, surface id, 0).
using RecordKey = std::tuple<std::string, std::uint64_t, std::string, std::uint64_t>;

// The records a context handed out, kept in its store: asking again for a
// live target gives the same object.
struct SurfaceRecordCache {
    std::map<RecordKey, vesk::Value> records;
};

std::unexpected<ApiError> not_a_string(std::string_view what) {
    return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, fmt::format("{} must be a string", what)));
}

bool handle_alive(const vesk::Context& context, const vesk::Value& handle) {
    const auto record = context.unwrap<JSSurface>(handle);
    return record && record->alive;
}

// The cached record of `key` while it lives; ended ones are dropped.
std::optional<vesk::Value> cached_record(const vesk::Context& context, const RecordKey& key) {
    auto cache = context.store().get_or_emplace<SurfaceRecordCache>();
    std::erase_if(cache->records, [&](const auto& entry) { return !handle_alive(context, entry.second); });
    const auto found = cache->records.find(key);
    if (found == cache->records.end()) return std::nullopt;
    return found->second;
}

void cache_record(const vesk::Context& context, RecordKey key, const vesk::Value& record) {
    context.store().get_or_emplace<SurfaceRecordCache>()->records.insert_or_assign(std::move(key), record);
}

// Ends the record when its surface closes; until then it follows the
// visibility reported for it.
void follow_record(const vesk::Context& context, std::string_view surface_id, const vesk::Value& record) {
    watch_surface_close(context, new_close_waiter(surface_id), LinkedHandles{record, context.undefined()},
                        std::nullopt);
    follow_reported_visibility(context, record, surface_id);
}

vesk::Result<void> define_realized(const vesk::Context& context, const vesk::Value& record,
                                   std::function<std::string_view()> read) {
    auto getter = context.new_function("get realized", 0, [read = std::move(read)](const vesk::CallInfo& call) {
        return vesk::Result<vesk::Value>(call.context.string(read()));
    });
    return record.define_getter("realized", std::move(getter), JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
}

}  // namespace

vesk::Result<vesk::Value> shell_get_app(const vesk::CallInfo& call) {
    const auto& context = call.context;
    const auto argument = call.arg(0);
    if (!argument.is_string()) return not_a_string("ov.shell.getApp appId");
    const std::string app_id(base::trim_white_space(argument.as_string().value_or("")));
    if (app_id.empty()) return context.undefined();
    auto caller = calling_app(context);
    if (!caller) return std::unexpected(std::move(caller.error()));
    return app_surface_record(context, *caller, app_id);
}

vesk::Result<vesk::Value> app_surface_record(const vesk::Context& context, const std::shared_ptr<ovapp::OvApp>& caller,
                                             const std::string& app_id, std::string_view reason) {
    const auto target = ovapp::lookup_ovapp(app_id);
    const auto status = target ? ovapp::ovapp_surface_status(app_id) : std::nullopt;
    if (!status) return context.undefined();
    const bool visible = status->status == 0 || status->status == 2 || status->status == 3;
    const RecordKey key{caller->app_id(), caller->session_id(), app_id, target->session_id()};
    if (auto found = cached_record(context, key)) {
        if (auto record = context.unwrap<JSSurface>(*found))
            if (auto set = set_handle_visibility(context, *found, *record, visible, reason); !set)
                return std::unexpected(std::move(set.error()));
        return *found;
    }
    auto record = make_app_surface_handle(context, caller, *target, visible);
    if (!record) return record;
    auto realized = std::make_shared<AppHandle>(AppHandle{app_id, target, status->placement == 1 ? std::uint8_t{1} : std::uint8_t{0}});
    if (auto done = define_realized(context, *record, [realized] { return app_realized(*realized); }); !done)
        return std::unexpected(std::move(done.error()));
    if (auto done = label_surface_handle(context, *record, "app", std::nullopt, std::nullopt, std::nullopt); !done)
        return std::unexpected(std::move(done.error()));
    follow_record(context, app_id, *record);
    cache_record(context, key, *record);
    return record;
}

vesk::Result<vesk::Value> shell_get_declared(const vesk::CallInfo& call) {
    const auto& context = call.context;
    const auto id_argument = call.arg(0);
    if (!id_argument.is_string()) return not_a_string("ov.shell.getDeclared id");
    std::optional<std::string> key;
    if (const auto key_argument = call.arg(1); !key_argument.is_nullish()) {
        if (!key_argument.is_string()) return not_a_string("ov.shell.getDeclared key");
        auto options = context.new_object();
        if (auto set = options.set("key", key_argument); !set) return std::unexpected(std::move(set.error()));
        auto read = read_surface_key(options);
        if (!read) return std::unexpected(std::move(read.error()));
        key = std::move(*read);
    }
    const std::string id(base::trim_white_space(id_argument.as_string().value_or("")));
    if (id.empty()) return context.undefined();
    auto caller = calling_app(context);
    if (!caller) return std::unexpected(std::move(caller.error()));
    // The caller's own declared surfaces: a native content of this
    // declaration (and key) in its window's surface graph.
    std::optional<std::string> surface_id;
    {
        const auto state = ovapp::primary_surface_state(**caller);
        std::lock_guard lock(state->graph_mutex);
        for (const auto& node : state->graph.nodes) {
            const auto identity = ovapp::native_surface_identity(node);
            if (!identity || identity->first != id || identity->second != key) continue;
            surface_id = node.id;
            break;
        }
    }
    if (!surface_id) return context.undefined();
    const auto role = ovapp::app_surface_role(**caller, *surface_id);
    if (role > 2) return context.undefined();
    return declared_surface_record(context, *caller, *surface_id, role, key);
}

vesk::Result<vesk::Value> declared_surface_record(const vesk::Context& context,
                                                  const std::shared_ptr<ovapp::OvApp>& caller,
                                                  const std::string& surface_id, std::uint8_t role,
                                                  const std::optional<std::string>& key) {
    const RecordKey cache_key{caller->app_id(), caller->session_id(), surface_id, 0};
    if (auto found = cached_record(context, cache_key)) return *found;
    auto record = make_declared_record(context, caller, surface_id);
    if (!record) return record;
    auto realized = std::make_shared<DeclaredSurfaceHandle>(DeclaredSurfaceHandle{surface_id, caller, role});
    if (auto done = define_realized(context, *record, [realized] { return declared_surface_realized(*realized); });
        !done)
        return std::unexpected(std::move(done.error()));
    std::optional<std::string_view> key_text;
    if (key) key_text = *key;
    if (auto done = label_surface_handle(context, *record, "declared", std::nullopt, std::nullopt, key_text); !done)
        return std::unexpected(std::move(done.error()));
    follow_record(context, surface_id, *record);
    cache_record(context, cache_key, *record);
    return record;
}

namespace {

// ---- ov.surface.openUrl ------------------------------------------------------------

constexpr std::string_view kUrlOptionKeys[] = {"as", "edge", "size", "key"};
constexpr std::string_view kUrlPlacements[] = {"tab", "aside"};
using Opened = std::expected<vesk::Value, ApiError>;

std::unexpected<ApiError> url_refusal(std::string message) {
    return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, std::move(message)));
}

using BrowserOutcome = std::expected<std::optional<std::string>, platform::PlatformError>;

std::move_only_function<BrowserOutcome()> browser_job(ovapp::OpenUrlRequest request) {
    return [request = std::move(request)] { return ovapp::open_url_for_app(request); };
}

// The URL handed to the browser (the host's URL handler, else the system's):
// {tabId} when an in-app tab took it, else null.
asio::awaitable<Opened> open_in_browser(vesk::Context context, std::shared_ptr<ovapp::OvApp> app, std::string url,
                                        std::uint8_t target) {
    auto checked = check_surface_url(*app, url);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    ovapp::OpenUrlRequest request;
    request.app_id = app->app_id();
    request.url = std::move(*checked);
    request.session_id = app->session_id();
    request.target = target;
    request.wait_for_tab = true;
    auto opened = co_await messaging::on_blocking_pool<BrowserOutcome>(browser_job(std::move(request)));
    if (!opened) co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, "url open was cancelled"));
    if (!*opened)
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, platform::to_string(opened->error())));
    if (!opened->value() || opened->value()->empty()) co_return context.null();
    auto result = context.new_object();
    if (auto set = result.set("tabId", context.string(*opened->value())); !set)
        co_return std::unexpected(std::move(set.error()));
    co_return result;
}

// The tab id of the core's answer, when it is an object holding a non-empty one.
std::optional<std::string> answered_tab_id(const vesk::Value& value) {
    if (!value.is_object()) return std::nullopt;
    auto tab = value.get("tabId");
    if (!tab || !tab->is_string()) return std::nullopt;
    auto text = tab->as_string();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

asio::awaitable<Opened> open_url(vesk::Context context, std::string url_argument, vesk::Value options) {
    if (auto keys = reject_unknown_surface_options(context, options, kUrlOptionKeys, "ov.surface.openUrl"); !keys)
        co_return std::unexpected(std::move(keys.error()));
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    vesk::Value as = context.undefined();
    vesk::Value edge = context.undefined();
    vesk::Value size = context.undefined();
    if (options.is_object()) {
        for (auto [name, slot] : {std::pair{"as", &as}, std::pair{"edge", &edge}, std::pair{"size", &size}}) {
            auto value = options.get(name);
            if (!value) co_return std::unexpected(std::move(value.error()));
            *slot = std::move(*value);
        }
    }
    auto placement = resolve_surface_placement(as, kUrlPlacements, "tab", [](std::string_view) { return true; });
    if (!placement) co_return std::unexpected(std::move(placement.error()));
    auto key = read_surface_key(options);
    if (!key) co_return std::unexpected(std::move(key.error()));

    std::string url(url_argument);
    while (!url.empty() && std::string_view(" \t\n\f\r").find(url.front()) != std::string_view::npos) url.erase(0, 1);
    while (!url.empty() && std::string_view(" \t\n\f\r").find(url.back()) != std::string_view::npos) url.pop_back();
    if (url == "orvane://downloads") co_return url_refusal("orvane://downloads is reserved; use ov.shell.openBuiltin('downloads')");
    if (base::ascii_lower(std::string_view(url).substr(0, 7)) == "orvane:")
        co_return url_refusal("only orvane://downloads is a public built-in URL");

    std::optional<Opened> result;
    const bool aside = placement->chosen == "aside";
    if (aside) {
        std::string edge_word = "right";
        if (!edge.is_nullish()) {
            if (!edge.is_string()) co_return not_a_string("edge");
            const auto given = edge.as_string().value_or("");
            edge_word = std::string(base::trim_white_space(given));
            if (edge_word != "left" && edge_word != "right" && edge_word != "top" && edge_word != "bottom")
                co_return url_refusal(fmt::format("edge must be left, right, top, or bottom; got {}", given));
        }
        if (ovapp::app_surface_not_shown(**app)) {
            result = co_await open_in_browser(context, *app, url, 3);
        } else {
            auto checked = check_surface_url(**app, url);
            if (!checked) co_return std::unexpected(std::move(checked.error()));
            auto surface_options = context.new_object();
            vesk::Result<void> built = surface_options.set("url", context.string(*checked));
            if (built) built = surface_options.set("kind", context.string("overlay"));
            if (built) built = surface_options.set("position", context.string(edge_word));
            if (built) built = surface_options.set("role", context.string("aside"));
            if (built) built = set_surface_size_option(surface_options, size);
            if (!built) co_return std::unexpected(std::move(built.error()));
            result = co_await open_surface_from_options(context, surface_options);
        }
    } else {
        result = co_await open_in_browser(context, *app, url, 2);
    }
    if (!*result) co_return std::move(*result);
    vesk::Value handle = **result;
    std::string_view scope = "tab";
    if (auto tab = answered_tab_id(handle)) {
        auto made = make_url_tab_handle(context, std::move(*tab), *key);
        if (!made) co_return std::unexpected(std::move(made.error()));
        handle = std::move(*made);
    } else if (!handle.is_object()) {
        handle = context.new_object();
        for (const char* flag : {"alive", "visible"})
            if (auto set = handle.set(flag, context.boolean(true)); !set) co_return std::unexpected(std::move(set.error()));
        scope = "group";
    } else if (auto show = handle.get("show"); show && show->is_function()) {
        if (auto set = handle.set("activate", *show); !set) co_return std::unexpected(std::move(set.error()));
    }
    std::optional<std::string_view> key_text;
    if (*key) key_text = **key;
    if (auto done = label_surface_handle(context, handle, "tab", placement->chosen, scope, key_text); !done)
        co_return std::unexpected(std::move(done.error()));
    co_return handle;
}

// ---- ov.shell.openBuiltin ----------------------------------------------------------

std::move_only_function<bool()> downloads_job() {
    return [] {
        const auto hooks = ovapp::browser_tab_hooks();
        return hooks && hooks->open_downloads_page && hooks->open_downloads_page();
    };
}

asio::awaitable<Opened> open_builtin(vesk::Context context, std::string page_argument, vesk::Value) {
    if (auto caller = calling_app(context); !caller) co_return std::unexpected(std::move(caller.error()));
    const std::string page(base::trim_white_space(page_argument));
    if (page != "downloads")
        co_return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::NotDeclared, fmt::format("unknown builtin page: {}", page)));
    if (!app_context::capabilities_browser())
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::UnsupportedPlacement,
                                                      "built-in browser pages require capabilities.browser"));
    auto opened = co_await messaging::on_blocking_pool<bool>(downloads_job());
    if (!opened.value_or(false))
        co_return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::UnsupportedPlacement,
                                platform::to_string(platform::PlatformError::not_supported("built-in browser page"))));
    auto result = context.new_object();
    for (const char* flag : {"alive", "visible"})
        if (auto set = result.set(flag, context.boolean(true)); !set) co_return std::unexpected(std::move(set.error()));
    if (auto done = label_surface_handle(context, result, "builtin", "main", std::nullopt, std::nullopt); !done)
        co_return std::unexpected(std::move(done.error()));
    co_return result;
}

}  // namespace

vesk::Result<vesk::Value> shell_open_builtin(const vesk::CallInfo& call) { return run_surface_call(call, open_builtin); }

void register_shell_query_operations() {
    register_ov_operation("shell.openBuiltin", shell_open_builtin);
    register_ov_operation("shell.getApp", shell_get_app);
    register_ov_operation("shell.getDeclared", shell_get_declared);
    register_ov_operation("surface.openUrl", [](const vesk::CallInfo& call) { return run_surface_call(call, open_url); });
}

}  // namespace orvane::logic::surface
