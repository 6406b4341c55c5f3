// The mini-app methods of the control channel (see control_ovapp_methods.h).
#include "control_ovapp_methods.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "control_page_lookups.h"
#include "control_page_methods.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/log/logging.h"
#include "orvane/logic/declared_surfaces.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/instance/runtime_info.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/logic_restart.h"
#include "orvane/ovapp/device/device_profiles.h"
#include "orvane/ovapp/instance/page_listing.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/host/dev_bundle.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/ovapp/update/uninstall.h"
#include "orvane/shell/runtime/open_preparation.h"

namespace orvane::host::control_ovapps {
namespace {

using control::Json;
using control::JsonValue;
using cr::HandlerOutput;
namespace args_ns = cr::ovapp_args;

// The result of an internal step. Its error is already the MethodError a handler answers with, so
// callers pass it on unchanged.
template <class T>
using Step = std::expected<T, cr::MethodError>;

// Stands in only when the request gives no `timeout_ms`; an explicit 0 is kept as 0.
constexpr std::uint64_t kDefaultEvalTimeoutMs = 5000;
// Where an evaluation's deadline cannot be represented: 30 years on.
constexpr auto kEvalSaturatedLimit = std::chrono::seconds(946'080'000);

// Reduces a route to what identifies its page: the query and fragment are cut first, then the
// slashes at both ends, so "/pages/home/?id=3#top" becomes "pages/home". A route with nothing else
// in it, such as "/" or "?id=3", becomes empty. The result is a view into the argument and must
// not outlive it.
std::string_view route_core(std::string_view route) {
    // With neither "?" nor "#" present the search gives npos, and substr then keeps the whole
    // route.
    route = route.substr(0, route.find_first_of("?#"));
    const auto first = route.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const auto last = route.find_last_not_of('/');
    return route.substr(first, last - first + 1);
}

// Takes `key` out of the object; the last key moves into its place.
void swap_remove(Json& object, std::string_view key) {
    // The members go through a vector because the gap must be filled by the last one, not closed
    // by shifting the later ones: taking "b" out of a, b, c, d leaves a, d, c.
    std::vector<std::pair<std::string, Json>> items;
    for (auto& [name, value] : object.items()) items.emplace_back(name, std::move(value));
    const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == key; });
    if (found == items.end()) return;
    // When the key is itself the last member there is no gap to fill, and this test avoids moving
    // an item onto itself.
    if (found != items.end() - 1) *found = std::move(items.back());
    items.pop_back();
    object = Json::object();
    for (auto& [name, value] : items) object[name] = std::move(value);
}

// Gets the description as an object by writing it to text and parsing that text again. Both
// directions can fail, and each failure becomes a MethodError instead of an exception leaving the
// handler.
Step<Json> runtime_info_object(const ovapp::OvApp& app) {
    std::string text;
    try {
        text = ovapp::runtime_info_json(ovapp::ovapp_runtime_info(app));
    } catch (const nlohmann::json::exception& e) {
        // The writer refuses text that is not UTF-8 (a folder name, for one).
        return std::unexpected(cr::method_error(std::string(e.what())));
    }
    // Exceptions are turned off for this parse, so bad text shows up as a discarded value, which
    // the next line has to test before the object is used.
    auto info = Json::parse(text, nullptr, false);
    if (info.is_discarded()) return std::unexpected(cr::method_error(std::string("the ovapp description is not valid JSON")));
    return info;
}

// ---- the members that change nothing ---------------------------------------------

HandlerOutput list_ovapps(std::string_view method, const std::optional<JsonValue>& params) {
    // Decoding comes first in each handler that takes arguments, so a malformed request is refused
    // before any app is looked up or changed.
    auto args = args_ns::decode_list_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    // Read once before the loop, so that every row is compared with the same location even if the
    // user switches pages meanwhile.
    const auto active = ovapp::active_page_location();
    std::vector<Json> summaries;
    for (auto& info : ovapp::collect_running_ovapps()) {
        // Unless `all` is set, only apps that are open or on their way to it are listed.
        if (!args->all && info.status != "opened" && info.status != "opening") continue;
        Json summary = Json::object();
        summary["appid"] = info.appid;
        summary["name"] = info.app_name;
        summary["status"] = info.status;
        // The session must match as well as the id; a row for the same app under another session
        // is not the current one.
        summary["current"] = info.appid == active.app_id && info.session_id == active.session_id;
        summary["page"] = info.current_page ? Json(*info.current_page) : Json(nullptr);
        summary["pages_count"] = info.pages_count;
        summaries.push_back(std::move(summary));
    }
    // The current app comes first, the rest follow by appid in byte order. With "zeta" current
    // beside "beta" and "alpha", the answer runs zeta, alpha, beta. The sort is stable, so rows
    // that tie keep the order in which they were collected.
    std::stable_sort(summaries.begin(), summaries.end(), [](const Json& a, const Json& b) {
        const bool a_current = a["current"].get<bool>();
        const bool b_current = b["current"].get<bool>();
        if (a_current != b_current) return a_current;
        return a["appid"].get<std::string>() < b["appid"].get<std::string>();
    });
    Json out = Json::array();
    for (auto& summary : summaries) out.push_back(std::move(summary));
    return JsonValue(std::move(out));
}

// A fixed answer: nothing is probed at run time, so a change in what the runner can do has to be
// entered here by hand.
JsonValue doctor_report() {
    Json capabilities = Json::object();
    capabilities["page_screenshot"] = Json{{"supported", true}};
    capabilities["page_input"] = Json{{"supported", true}, {"tier", "native"}, {"coordinate_space", "css_pixels"}};
    capabilities["runner"] = Json{{"supported", true}};
    Json out = Json::object();
    out["target"] = "ovapp";
    out["platform"] = "linux";
    out["backend"] = "runner";
    out["capabilities"] = std::move(capabilities);
    out["coordinate_spaces"] = Json{{"page", "css_pixels"}};
    return JsonValue(std::move(out));
}

// Takes no parameters and, unlike ovapp_info and ovapp_pages, never loads an app: it only reports
// the active location.
JsonValue current_location() {
    const auto active = ovapp::active_page_location();
    Json out = Json::object();
    out["appid"] = active.app_id;
    out["path"] = active.path;
    return JsonValue(std::move(out));
}

// Although it only reads, this can load an installed or built-in app that is not running, because
// it goes through resolve_or_open_ovapp.
HandlerOutput ovapp_info(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = args_ns::decode_app_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto app = resolve_or_open_ovapp(args->appid);
    if (!app) return std::unexpected(cr::method_error(std::move(app.error())));
    auto info = runtime_info_object(**app);
    if (!info) return std::unexpected(std::move(info.error()));
    // The session and page members are left out of this answer. The sequence matters: each removal
    // moves the member that is last at that moment into the gap, so reordering this list can
    // change the member order of the answer.
    for (const auto* key : {"session_id", "current_page", "initial_route", "pages_count", "page_entries", "page_stack"})
        swap_remove(*info, key);
    return JsonValue(std::move(*info));
}

// Lists the app's declared page entries and marks each against the current page and the page
// stack. Like ovapp_info, it may load the app first.
HandlerOutput ovapp_pages(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = args_ns::decode_app_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto app = resolve_or_open_ovapp(args->appid);
    if (!app) return std::unexpected(cr::method_error(std::move(app.error())));
    const auto info = ovapp::ovapp_runtime_info(**app);
    Json pages = Json::array();
    for (const auto& entry : info.page_entries) {
        Json page = Json::object();
        page["name"] = entry.name;
        page["path"] = entry.path;
        // Compared through page_routes_match, because the current page's route may carry a query
        // that the entry's path lacks. Without a current page no entry is marked.
        page["current"] = info.current_page && page_routes_match(*info.current_page, entry.path);
        page["in_stack"] = std::any_of(info.page_stack.begin(), info.page_stack.end(),
                                       [&](const std::string& route) { return page_routes_match(route, entry.path); });
        pages.push_back(std::move(page));
    }
    Json out = Json::object();
    out["appid"] = info.appid;
    out["pages_count"] = info.pages_count;
    out["pages"] = std::move(pages);
    return JsonValue(std::move(out));
}

// Runs a script in the app's logic and blocks the calling thread until it answers or the limit
// passes. The app is loaded first if it is not running, and that time is not part of the limit.
HandlerOutput ovapp_eval(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = args_ns::decode_eval_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto app = resolve_or_open_ovapp(args->appid);
    if (!app) return std::unexpected(cr::method_error(std::move(app.error())));
    const auto limit = cr::duration_from_millis(args->timeout_ms.value_or(kDefaultEvalTimeoutMs));
    // The app and the script are moved into the coroutine, so neither may be used in this function
    // after this call.
    auto value = cr::block_on_current_thread<JsonValue>(
        [&] { return eval_in_ovapp_logic(std::move(*app), std::move(args->script), limit); });
    if (!value) return std::unexpected(std::move(value.error()));
    Json out = Json::object();
    out["value"] = std::move(value->get());
    return JsonValue(std::move(out));
}

// ---- the members that change which apps run -----------------------------------------

Json action_answer(std::string_view action, const std::string& id) {
    // The common answer of close, uninstall and restart; restart_app adds a "page" member to it.
    Json out = Json::object();
    out["ok"] = true;
    out["action"] = action;
    out["appid"] = id;
    return out;
}

// Resolves the id alone and does not use resolve_or_open_ovapp, which would load a stopped app
// merely to close it.
HandlerOutput close_app(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = args_ns::decode_app_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto id = control_pages::resolve_app_id(args->appid);
    if (!id) return std::unexpected(cr::method_error(std::move(id.error())));
    if (auto closed = ovapp::close_ovapp(*id); !closed) return std::unexpected(cr::method_error(ovapp::to_string(closed.error())));
    return JsonValue(action_answer("close", *id));
}

// Removes a running instance first and the app's records after it. An app that is not running goes
// the same way with a null `app`, so the id has to be enough to find its records.
HandlerOutput uninstall_app(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = args_ns::decode_app_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto id = control_pages::resolve_app_id(args->appid);
    if (!id) return std::unexpected(cr::method_error(std::move(id.error())));
    auto manager = ovapp::ovapps_manager();
    if (!manager) return std::unexpected(cr::method_error(ovapp::to_string(ovapp::OvAppError::runtime("OvApps manager not initialized"))));
    // Paths and stores are the manager's own: no app needs to run for them.
    auto app = ovapp::lookup_ovapp(*id);
    // `app` still holds the instance after it leaves the manager's tables, which keeps it alive
    // for uninstall_ovapp_records below.
    if (app) ovapp::remove_instance(*manager, *id, false);
    if (manager->platform) (void)ovapp::ovapp_download_dir(*manager->platform);
    if (auto removed = ovapp::uninstall_ovapp_records(app, *id); !removed)
        return std::unexpected(cr::method_error(ovapp::to_string(removed.error())));
    return JsonValue(action_answer("uninstall", *id));
}

// ---- opening ------------------------------------------------------------------------

constexpr auto kFirstPageLimit = std::chrono::seconds(15);
// The pause between looks for the first page; the last pause is cut to the time that remains.
constexpr auto kFirstPageLook = std::chrono::milliseconds(20);
// Running out of this time is not an error: the open still succeeds and reports the surface as it
// was last seen.
constexpr auto kSurfaceSettleLimit = std::chrono::seconds(3);
constexpr auto kSurfaceSettleLook = std::chrono::milliseconds(50);

// Names the surface status for the answer, and wait_for_settled_surface decides by these same
// names. Renaming "main", "dock" or "overlay" here without changing that function would make each
// open wait out its full limit. Numbers above 3 read as "hidden".
std::string_view presentation_name(std::uint8_t status) {
    switch (status) {
        case 0: return "main";
        case 1: return "background";
        case 2: return "dock";
        case 3: return "overlay";
        default: break;
    }
    return "hidden";
}

// The app's last surface status: at most 3 s until it shows (main, dock or
// overlay); none when it has no surface.
std::optional<ovapp::OvAppSurfaceStatus> wait_for_settled_surface(const std::string& app_id) {
    // A steady clock, so that setting the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + kSurfaceSettleLimit;
    for (;;) {
        auto status = ovapp::ovapp_surface_status(app_id);
        // An app without a surface is answered at once; no time is spent waiting for one to
        // appear.
        if (!status) return std::nullopt;
        const auto name = presentation_name(status->status);
        if (name == "main" || name == "dock" || name == "overlay") return status;
        // Tested after the look, so the status is read at least once and the newest one is
        // returned, for example "background" when the app never came forward.
        if (std::chrono::steady_clock::now() >= deadline) return status;
        // This sleeps the calling thread itself, so the function belongs in a handler and not in
        // one of the coroutines.
        std::this_thread::sleep_for(kSurfaceSettleLook);
    }
}

// A missing surface is written as null, so the "surface" member of the open answer is present
// either way. Placement 1 reads as "aside" and any other value as "main".
Json surface_json(const std::optional<ovapp::OvAppSurfaceStatus>& status) {
    if (!status) return Json(nullptr);
    Json out = Json::object();
    out["id"] = status->surface_id;
    out["region"] = status->placement == 1 ? "aside" : "main";
    out["presentation"] = presentation_name(status->status);
    return out;
}

// 0 main, 1 aside for a running app, 2 when none runs.
std::uint8_t ovapp_open_role(const std::string& app_id) {
    auto app = ovapp::lookup_ovapp(app_id);
    // 2 lies outside both roles, and open_app relies on that: its test `role < 2` means "the app
    // is running".
    if (!app) return 2;
    // The temporary from lock_instance_state lasts until the end of this statement, so the role is
    // copied out while it is held and can be used afterwards without it.
    const auto role = app->lock_instance_state()->role_lock;
    return role == ovapp::SurfaceRole::Aside ? 1 : 0;
}

using AppStep = Step<std::shared_ptr<ovapp::OvApp>>;

// Turns the session layer's error into the text a handler answers with, and passes a good app
// through by move.
AppStep app_or_display(std::expected<std::shared_ptr<ovapp::OvApp>, ovapp::OvAppError> app) {
    if (!app) return std::unexpected(cr::method_error(ovapp::to_string(app.error())));
    return std::move(*app);
}

// Showing an open aside again in the shell's window, in its role and at its
// edge: the shell's managed-surface request, as a script's declared surface
// makes it, after the surface's operation lock (which orders it after the
// operations already under way on that surface).
asio::awaitable<std::expected<void, ovapp::OvAppError>> reshow_aside(const ovapp::OvApp& shell, std::string surface_id) {
    const std::string id(base::trim_white_space(surface_id));
    if (id.empty()) co_return std::unexpected(ovapp::OvAppError::invalid_parameter("shell surface id must not be empty"));
    const auto state = ovapp::primary_surface_state(shell);
    const auto operation = ovapp::surface_operation_lock(*state, id, std::nullopt);
    // The guard lives until the coroutine ends, so the surface's lock stays held while the shell's
    // answer is awaited. Narrowing its scope would let another operation on the surface start in
    // between.
    const auto guard = co_await operation->lock();
    if (!guard) co_return std::unexpected(ovapp::OvAppError::runtime("surface operation cancelled: " + id));
    using Shown = std::expected<void, platform::PlatformError>;
    auto [sender, receiver] = messaging::oneshot<Shown>();
    // Shared, so that the callback can own the sender and outlive this scope's own handle on it.
    auto shared = std::make_shared<messaging::OneshotSender<Shown>>(std::move(sender));
    logic::request_declared_surface({id, "aside", std::nullopt}, [shared](Shown shown) { (void)shared->send(std::move(shown)); });
    // Gives up this coroutine's share, leaving the callback as the sender's owner. If the callback
    // is destroyed without being called, the sender goes with it and the receive below ends
    // without an answer; with this share kept, it could wait forever.
    shared.reset();
    auto answer = co_await messaging::async_receive(receiver, asio::use_awaitable);
    // Two layers of failure: here no answer came at all, while the next line handles an answer
    // that reports the platform's refusal.
    if (!answer) co_return std::unexpected(ovapp::OvAppError::runtime("the shell dropped the reshow of " + id));
    if (!*answer) co_return std::unexpected(ovapp::OvAppError::unsupported_operation(platform::to_string(answer->error())));
    co_return std::expected<void, ovapp::OvAppError>{};
}

// A main app is re-presented through the surface hook; an aside is shown
// again in the shell's window, and when that fails for any reason the
// general open runs in its role.
asio::awaitable<AppStep> reshow_open_ovapp(std::string app_id, std::shared_ptr<ovapp::OvApp> shell,
                                           std::uint8_t role) {
    // Looked up again because the app may have closed since open_app read its role; that case is
    // an error and does not lead to a fresh open.
    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) co_return std::unexpected(cr::method_error(ovapp::to_string(ovapp::OvAppError::resource_not_found("ovapp is not active: " + app_id))));
    if (role == 0) {
        ovapp::notify_surface_change(*app);
        co_return app;
    }
    // Without a running shell there is no window to show the aside in, so control falls straight
    // through to the general open.
    if (shell) {
        auto shown = co_await reshow_aside(*shell, ovapp::ovapp_current_surface_id(*app).value_or(ovapp::app_main_surface_id(app_id)));
        if (shown) co_return app;
    }
    // Drops this coroutine's hold on the instance before the open runs, so that it does not keep
    // the instance alive on its own account.
    app.reset();
    // Opened with an empty path on purpose: open_app applies the requested path afterwards, the
    // same way for each outcome of the reshow.
    co_return app_or_display(co_await ovapp::open_ovapp_as(std::move(shell), std::move(app_id), true, std::nullopt,
                                                           ovapp::startup_options_from_path("")));
}

asio::awaitable<AppStep> prepare_and_open(std::string app_id, bool draft, std::shared_ptr<ovapp::OvApp> shell,
                                          bool aside, ovapp::StartupOptions options) {
    // Preparation has to succeed before the open. It also has to come first because `app_id` is
    // moved away in the open call.
    if (auto prepared = co_await shell::runtime::prepare_ovapp_open(app_id, draft); !prepared)
        co_return std::unexpected(cr::method_error(ovapp::to_string(prepared.error())));
    co_return app_or_display(
        co_await ovapp::open_ovapp_as(std::move(shell), std::move(app_id), aside, std::nullopt, std::move(options)));
}

// Chooses between showing a running app again and a full open, then waits for the first page and
// for the surface. The request's channel and region are checked before anything is touched, so a
// bad value leaves the running apps as they were.
HandlerOutput open_app(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = args_ns::decode_open_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    const std::string& id = args->appid;  // used as given: neither trimmed nor "current"
    // Stays empty for an absent or empty channel, which later counts as 0, release. Other text is
    // trimmed first: " draft " gives 1, while a channel of blanks alone is refused.
    std::optional<std::uint8_t> channel;
    if (args->channel && !args->channel->empty()) {
        const auto trimmed = base::trim_white_space(*args->channel);
        if (trimmed == "release") channel = 0;
        else if (trimmed == "draft") channel = 1;
        else return std::unexpected(cr::method_error(fmt::format("invalid channel: {}", trimmed)));
    }
    // Matters only for an app that is not running; a running one keeps the role it has.
    std::optional<std::uint8_t> region;
    if (args->placement) {
        const auto trimmed = base::trim_white_space(args->placement->region);
        if (trimmed == "main") region = 0;
        else if (trimmed == "aside") region = 1;
        else return std::unexpected(cr::method_error(fmt::format("placement.region must be `main` or `aside`; got `{}`", trimmed)));
    }
    auto options = ovapp::startup_options_from_path(args->path.value_or(""));
    options.channel = channel.value_or(0);

    auto running = ovapp::lookup_ovapp(id);
    // A request without a channel accepts the running app on whatever channel it is. A channel
    // that is given must equal the running one: asking for "draft" while the release build runs
    // gives false and leads to the full open below.
    const bool channel_fits = !args->channel || (running && running->channel() == options.channel);
    running.reset();
    std::shared_ptr<ovapp::OvApp> shell;
    // Stays null when no home app is set or it is not running; both open paths accept that.
    if (auto home = app_context::home_app_id()) shell = ovapp::lookup_ovapp(*home);
    const auto role = ovapp_open_role(id);

    // Only a placeholder, since both branches below assign `app` before it is read.
    AppStep app = std::unexpected(cr::MethodError{});
    if (channel_fits && role < 2) {
        app = cr::block_on_current_thread<std::shared_ptr<ovapp::OvApp>>(
            [&] { return reshow_open_ovapp(id, shell, role); });
        if (!app) return std::unexpected(std::move(app.error()));
        // The reshow ignored the path, so it is applied here. A blank path leaves the app on the
        // page it was showing.
        if (!base::trim_white_space(options.path).empty()) {
            if (auto moved = ovapp::open_ovapp_session(*app, options); !moved)
                return std::unexpected(cr::method_error(ovapp::to_string(moved.error())));
        }
    } else {
        // The running role wins over the request: an app running as an aside stays one even if the
        // region says main. For an app that is not running the region decides, and no placement
        // means main.
        const bool aside = (role < 2 ? role : region.value_or(0)) == 1;
        app = cr::block_on_current_thread<std::shared_ptr<ovapp::OvApp>>(
            [&] { return prepare_and_open(id, options.channel == 1, shell, aside, options); });
        if (!app) return std::unexpected(std::move(app.error()));
    }
    // Both branches meet here, so an app that was merely shown again also has to have a ready page
    // before the request is answered.
    auto first = cr::block_on_current_thread<JsonValue>(
        [&] { return wait_first_page(*app, cr::system_step_clock()); });
    if (!first) return std::unexpected(std::move(first.error()));
    Json page = std::move(first->get()["page"]);
    Json out = Json::object();
    out["appid"] = (*app)->app_id();
    // The path has to be read before the next line moves `page` into the answer.
    out["path"] = page.value("path", std::string());
    out["page"] = std::move(page);
    // Asked last, once the page is ready. This wait has its own limit of 3 s on top of the time
    // already spent on the page.
    out["surface"] = surface_json(wait_for_settled_surface((*app)->app_id()));
    return JsonValue(std::move(out));
}

// ---- restarting ----------------------------------------------------------------------

constexpr std::string_view kRestartLogTarget = "orvane_control_runtime::devtool";
// The limit restart_app passes on. It covers the services' restart and the wait for the new page
// together, not each of them.
constexpr auto kRestartLimit = std::chrono::seconds(15);
constexpr auto kRestartLook = std::chrono::milliseconds(50);

// Tells one loaded document from the next. The restart takes a mark before it begins and accepts a
// page only once either member differs.
struct PageMark {
    std::string instance_id;
    std::uint64_t generation = 0;
};

PageMark page_mark(const ovapp::PageInstance& page) {
    // Both members are copied under the page's lock, so the pair belongs to one moment.
    std::lock_guard lock(page.state_mutex);
    return {page.instance_id, page.state.document_generation};
}

// Ready: onReady went out, or (a page that is not shown never gets it) onLoad
// was delivered, no onShow asked for and the document finished loading.
bool restarted_page_ready(const ovapp::PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    const auto& state = page.state;
    if (state.ready_delivered) return true;
    return state.load_state == 2 && state.show_state == 0 && state.document_load_state == ovapp::DocumentLoadState::Loaded;
}

// The home app under development that was not open when it was rebuilt:
// opened from the new bundle and answered once its current page is ready.
asio::awaitable<Step<JsonValue>> open_after_rebuild(std::string id, cr::StepDuration timeout, RestartSeams seams) {
    // The bundle is synced before the open, so that the app starts from the rebuilt files; a
    // failed sync stops here and nothing is opened.
    if (auto synced = seams.sync_bundle(id); !synced) co_return std::unexpected(cr::method_error(std::move(synced.error().text)));
    log::info(kRestartLogTarget, "{} is not loaded; opening it after the rebuild", id);
    auto opened = co_await ovapp::open_ovapp_as(nullptr, id, false, std::nullopt, ovapp::startup_options_from_path(""));
    if (!opened) co_return std::unexpected(cr::method_error(fmt::format("failed to open {}: {}", id, ovapp::to_string(opened.error()))));
    auto app = std::move(*opened);
    // Counted from here, so the time spent in the sync and the open above does not use up the
    // timeout. No deadline comes back when the sum cannot be represented.
    const auto deadline = cr::checked_deadline(seams.clock(), timeout);
    if (!deadline) co_return std::unexpected(cr::method_error(std::string("restart timeout is too large")));
    for (;;) {
        // No page yet is not a failure; the loop looks again until the deadline.
        if (auto page = control_pages::resolve_control_page(*app, std::nullopt)) {
            const auto status = ovapp::page_status_snapshot(*page->page);
            // A web view that failed will not become ready, so its error is answered at once and
            // the timeout is not waited out.
            if (status.webview_error) co_return std::unexpected(cr::method_error("reopened page WebView failed: " + *status.webview_error));
            bool ready = false;
            {
                // The braces end the lock before page_dev_info is called and before the coroutine
                // suspends. Only onReady counts here, a narrower test than restarted_page_ready.
                std::lock_guard lock(page->page->state_mutex);
                ready = page->page->state.ready_delivered;
            }
            if (ready) co_return cr::to_json(control_pages::page_dev_info(*app, *page->page, std::move(page->name)));
        }
        // Checked after the look, so even a timeout of 0 gives the page one chance.
        const auto left = *deadline - seams.clock();
        if (left <= std::chrono::steady_clock::duration::zero())
            co_return std::unexpected(cr::method_error(
                fmt::format("timed out after {}ms waiting for ovapp {} to open", cr::whole_millis(timeout), id)));
        co_await cr::sleep_on_step(std::min<std::chrono::steady_clock::duration>(left, kRestartLook));
    }
}

// Resolves the id for its own answer, then blocks this thread on restart_ovapp_pages, which does
// the work and supplies the "page" member.
HandlerOutput restart_app(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = args_ns::decode_app_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto id = control_pages::resolve_app_id(args->appid);
    if (!id) return std::unexpected(cr::method_error(std::move(id.error())));
    // The real sync and the system clock. The restart code reaches both only through this struct,
    // so a caller can hand it others.
    RestartSeams seams{&resync_dev_bundle, cr::system_step_clock()};
    auto page = cr::block_on_current_thread<JsonValue>([&] {
        return restart_ovapp_pages(*id, cr::duration_from_millis(
                                             std::chrono::duration_cast<std::chrono::milliseconds>(kRestartLimit).count()),
                                   seams);
    });
    if (!page) return std::unexpected(std::move(page.error()));
    Json out = action_answer("restart", *id);
    out["page"] = std::move(page->get());
    return JsonValue(std::move(out));
}

}  // namespace

// Equal cores mean the same page: "/pages/home?id=3" matches "pages/home/", but not
// "pages/home/detail". Letter case counts.
bool page_routes_match(std::string_view a, std::string_view b) { return route_core(a) == route_core(b); }

// Finds the app in a fixed order: a running instance, then an installed release, then one built
// into the host's assets. The first that applies is used, so an installed release hides a built-in
// app of the same id. If none applies the error says the app is not installed.
std::expected<std::shared_ptr<ovapp::OvApp>, std::string> resolve_or_open_ovapp(std::string_view appid) {
    auto id = control_pages::resolve_app_id(appid);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto running = ovapp::lookup_ovapp(*id)) return running;
    auto record = ovapp::read_installed_record(*id, ovapp::ReleaseType::Release);
    std::expected<std::shared_ptr<ovapp::OvApp>, ovapp::OvAppError> opened;
    // A record that could not be read is treated like a missing one, so the host's assets are
    // still tried.
    if (record && *record) {
        opened = ovapp::load_ovapp(*id, 0);
    } else if (ovapp::host_asset_has_manifest(*id)) {
        opened = ovapp::resolve_builtin_ovapp(*id);
    } else {
        return std::unexpected(fmt::format("ovapp '{}' is not installed", *id));
    }
    if (!opened) return std::unexpected(ovapp::to_string(opened.error()));
    return std::move(*opened);
}

// Waits in two stages under a single 15 s limit: first until the app has a current page at all,
// then until that page is ready. It holds the app by value, which keeps it alive across the
// suspensions.
asio::awaitable<std::expected<JsonValue, cr::MethodError>> wait_first_page(std::shared_ptr<ovapp::OvApp> app,
                                                                      cr::StepClock clock) {
    const auto deadline = clock() + kFirstPageLimit;
    std::string path;
    for (;;) {
        if (auto page = ovapp::current_page_instance(*app); page && *page) {
            // Only the path is copied out; the page itself is released before the second wait,
            // which finds it again by app id and path.
            path = (*page)->path;
            break;
        }
        const auto now = clock();
        if (now >= deadline) co_return std::unexpected(cr::method_error(std::string("ovapp open timed out waiting for its first page")));
        co_await cr::sleep_on_step(std::min<std::chrono::steady_clock::duration>(deadline - now, kFirstPageLook));
    }
    // Clamped at zero because the count is cast to unsigned below, where -1 ms would turn into an
    // enormous timeout. If the page appeared after 4 s, the second stage gets 11000 ms.
    const auto left = std::max<std::chrono::steady_clock::duration>(deadline - clock(), std::chrono::nanoseconds(0));
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    co_return co_await control_pages::wait_page_ready(app->app_id(), std::move(path),
                                                      cr::duration_from_millis(static_cast<std::uint64_t>(left_ms)),
                                                      std::move(clock));
}

asio::awaitable<std::expected<JsonValue, cr::MethodError>> restart_ovapp_pages(std::string appid,
                                                                          cr::StepDuration timeout,
                                                                          RestartSeams seams) {
    auto id = control_pages::resolve_app_id(appid);
    if (!id) co_return std::unexpected(cr::method_error(std::move(id.error())));
    // The sync runs before the app is known to be open, so a request later refused as "not open"
    // has already updated the bundle.
    if (auto synced = seams.sync_bundle(*id); !synced) co_return std::unexpected(cr::method_error(std::move(synced.error().text)));
    const std::string home(base::trim_white_space(app_context::home_app_id().value_or("")));
    auto app = ovapp::lookup_ovapp(*id);
    // An app that is present but not in the Opened state is treated like one that is not running.
    // Only the home app with a development source path may then be opened; other apps get an
    // error.
    if (!app || app->session_state() != ovapp::SessionState::Opened) {
        if (*id != home) co_return std::unexpected(cr::method_error("(not_open): ovapp is not open: " + *id));
        if (!ovapp::has_dev_source_path(*id)) co_return std::unexpected(cr::method_error("ovapp is not active: " + *id));
        app.reset();
        // Handed the whole timeout: open_after_rebuild sets a deadline of its own, and the one
        // below is never reached on this path.
        co_return co_await open_after_rebuild(*id, timeout, std::move(seams));
    }
    // One deadline for the whole restart, fixed before it starts: a worker
    // that never reports must not hold the connection's thread.
    const auto deadline = cr::checked_deadline(seams.clock(), timeout);
    if (!deadline) co_return std::unexpected(cr::method_error(std::string("restart timeout is too large")));
    const auto timed_out = fmt::format("timed out after {}ms waiting for ovapp {} to reload", cr::whole_millis(timeout), *id);
    // Never negative, so it can be passed on as a limit; zero means the time is up.
    auto time_left = [&] {
        return std::max<std::chrono::steady_clock::duration>(*deadline - seams.clock(), std::chrono::nanoseconds(0));
    };

    // Kept so that the loop below accepts only this session. An app closed and opened again
    // meanwhile has another one and does not count as the restarted app.
    const auto session = app->session_id();
    auto current = ovapp::current_page_instance(*app);
    if (!current) co_return std::unexpected(cr::method_error(ovapp::to_string(current.error())));
    // Has to be taken before the rebuild starts, or there would be nothing to tell the new
    // document from the old one.
    const auto before = page_mark(**current);
    // Lets go of the old page, so that this coroutine does not keep it alive while its replacement
    // is built.
    current->reset();
    // This host simulates no device: its refusal means nothing to restore.
    std::optional<ovapp::DeviceState> device;
    if (auto state = ovapp::current_device()) device = std::move(*state);

    auto rebuild = ovapp::rebuild_page_services(app, true);
    if (!rebuild) co_return std::unexpected(cr::method_error(ovapp::to_string(rebuild.error())));
    std::optional<std::expected<void, ovapp::OvAppError>> restarted;
    const bool answered = co_await ovapp::finishes_within(
        ovapp::result_into(ovapp::await_page_service_restarts(app, std::move(*rebuild)), restarted), time_left());
    // `restarted` is filled only when the wait finishes in time, so both are tested before it is
    // read. The next line then handles a restart that finished but failed.
    if (!answered || !restarted) co_return std::unexpected(cr::method_error(timed_out));
    if (!*restarted) co_return std::unexpected(cr::method_error(ovapp::to_string(restarted->error())));
    // From here on the app is looked up afresh on each round, and no instance is held while the
    // loop sleeps.
    app.reset();

    for (;;) {
        auto running = ovapp::lookup_ovapp(*id);
        if (running && running->session_id() == session && running->session_state() == ovapp::SessionState::Opened) {
            if (auto page = control_pages::resolve_control_page(*running, std::nullopt)) {
                const auto status = ovapp::page_status_snapshot(*page->page);
                if (status.webview_error) co_return std::unexpected(cr::method_error("reloaded page WebView failed: " + *status.webview_error));
                const auto now_mark = page_mark(*page->page);
                // Either difference is enough: from "p1" at generation 3, both "p1" at 4 and "p2"
                // at 3 count as new. Without this test the old page, still marked ready, could be
                // answered on the first look.
                const bool changed = now_mark.instance_id != before.instance_id || now_mark.generation != before.generation;
                if (changed && restarted_page_ready(*page->page)) {
                    // Restored only once the new page is ready. A failure here fails the whole
                    // request even though the reload itself went through.
                    if (device) {
                        auto restored = ovapp::change_device_and_wait({device->id, device->landscape, device->appearance});
                        if (!restored)
                            co_return std::unexpected(cr::method_error("failed to restore simulated device after restart: " +
                                                      ovapp::to_string(restored.error())));
                    }
                    co_return cr::to_json(control_pages::page_dev_info(*running, *page->page, std::move(page->name)));
                }
            }
        }
        // A missing app, another session, an unchanged page and a page not yet ready all end up
        // here, and share the one timeout message.
        const auto left = time_left();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return std::unexpected(cr::method_error(timed_out));
        co_await cr::sleep_on_step(std::min<std::chrono::steady_clock::duration>(left, kRestartLook));
    }
}

// Runs the script under a limit that is first cut to a span the clock can represent, and keeps a
// timeout apart from an error of the evaluation.
asio::awaitable<std::expected<JsonValue, cr::MethodError>> eval_in_ovapp_logic(std::shared_ptr<ovapp::OvApp> app,
                                                                          std::string script, cr::StepDuration limit) {
    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration span = kEvalSaturatedLimit;
    // Starts from 30 years and only ever shrinks: 5000 ms gives 5 s, while a limit without a
    // representable deadline leaves the 30 years standing.
    if (const auto deadline = cr::checked_deadline(now, limit)) span = std::min(span, *deadline - now);
    auto reply = co_await ovapp::appservice::eval_in_logic_within(std::move(app), std::move(script), span);
    // No reply at all means the time ran out. The message quotes the limit that was asked for, not
    // the shortened span.
    if (!reply) co_return std::unexpected(cr::method_error(fmt::format("ovapp eval timed out after {}ms", cr::whole_millis(limit))));
    if (!*reply) co_return std::unexpected(cr::method_error(ovapp::to_string(reply->error())));
    co_return JsonValue(std::move(**reply));
}

// Picks the handler by exact name. A name that matches none is still answered, with an error, so
// the caller need not try elsewhere. The doctor and current methods ignore whatever parameters
// come with them.
cr::HandlerResult ovapp_method(std::string_view method, std::optional<control::JsonValue> params) {
    if (method == "ovapp.list") return list_ovapps(method, params);
    if (method == "ovapp.doctor") return HandlerOutput(doctor_report());
    if (method == "ovapp.current") return HandlerOutput(current_location());
    if (method == "ovapp.info") return ovapp_info(method, params);
    if (method == "ovapp.pages") return ovapp_pages(method, params);
    if (method == "ovapp.eval") return ovapp_eval(method, params);
    if (method == "ovapp.open") return open_app(method, params);
    if (method == "ovapp.close") return close_app(method, params);
    if (method == "ovapp.restart") return restart_app(method, params);
    if (method == "ovapp.uninstall") return uninstall_app(method, params);
    return HandlerOutput(std::unexpected(cr::method_error(fmt::format("unknown ovapp handler: {}", method))));
}

}  // namespace orvane::host::control_ovapps
