#include "surface/open_surface.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <vesk/runtime.h>

#include "calling_app.h"
#include "navigation/page_services.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/logic/capabilities.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/surface_close.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/page_service.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_launch.h"
#include "surface/linked_handles.h"
#include "surface/surface_options.h"
#include "orvane/log/log_text.h"

namespace orvane::logic::surface {
namespace {

using Opened = std::expected<vesk::Value, ApiError>;

constexpr std::string_view kPageOptionKeys[] = {"as", "chrome", "position", "size", "interaction", "query", "key"};
constexpr std::string_view kPagePlacements[] = {"float", "window"};

std::unexpected<ApiError> open_failed(std::string message) {
    return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, std::move(message)));
}

std::string query_text(const std::vector<std::pair<std::string, std::string>>& query) {
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty()) out += '&';
        out += base::percent_encode(name) + "=" + base::percent_encode(value);
    }
    return out;
}

std::expected<ovapp::SurfaceOpenRequest, ApiError> open_request(const ovapp::OvApp& app,
                                                                 const SurfaceOptionsRequest& options,
                                                                 std::string surface_id) {
    ovapp::SurfaceOpenRequest request;
    request.surface_id = std::move(surface_id);
    using Target = SurfaceOptionsRequest::Target;
    if (options.target == Target::Url) {
        request.content = {ovapp::SurfaceContentRequest::Kind::Url, options.text, {}};
    } else {
        std::string path = options.text;
        if (options.target == Target::PageName) {
            auto named = ovapp::resolve_page_path(app, options.text);
            if (!named)
                return std::unexpected(
                    surface_error_to_js(SurfaceErrorKind::NotDeclared, "unknown page: " + log::echoed_input(options.text)));
            path = std::move(*named);
        }
        request.content = {ovapp::SurfaceContentRequest::Kind::Page, std::move(path), query_text(options.query)};
    }
    request.kind = options.window ? ovapp::kSurfaceKindWindow : ovapp::kSurfaceKindOverlay;
    request.position = options.position;
    request.role = options.aside ? 1 : 2;
    // A percentage is a share of the area the float is placed in.
    if (options.width) (options.width->fraction ? request.fraction[0] : request.geometry[2]) = options.width->value;
    if (options.height) (options.height->fraction ? request.fraction[1] : request.geometry[3]) = options.height->value;
    if (options.close_button)
        request.interaction = ovapp::SurfaceInteraction{*options.close_button,
                                                        static_cast<std::uint8_t>(options.manual_dismiss ? 1 : 0),
                                                        options.modal};
    return request;
}

// Runs `job` off the worker; none when the pool dropped it.
template <class R>
asio::awaitable<std::optional<R>> off_worker(std::move_only_function<R()> job) {
    co_return co_await messaging::on_blocking_pool<R>(std::move(job));
}

using SurfaceOutcome = std::expected<void, ovapp::OvAppError>;

// Jobs for the blocking pool, made outside the coroutines: g++ 12 destroys
// a coroutine parameter twice when a lambda inside the coroutine copies it.
std::move_only_function<SurfaceOutcome()> close_surface_job(std::shared_ptr<ovapp::OvApp> app, std::string surface_id,
                                                            std::string reason) {
    return [app = std::move(app), surface_id = std::move(surface_id), reason = std::move(reason)] {
        return ovapp::close_app_surface(*app, surface_id, reason);
    };
}

std::move_only_function<SurfaceOutcome()> page_visible_job(std::shared_ptr<ovapp::OvApp> app, std::string page_id) {
    return [app = std::move(app), page_id = std::move(page_id)] {
        return ovapp::notify_page_instance(app, page_id, ovapp::PageInstanceEvent::visible());
    };
}

using OpenOutcome = std::expected<ovapp::SurfaceOpenResult, ovapp::OvAppError>;
std::move_only_function<OpenOutcome()> open_surface_job(std::shared_ptr<ovapp::OvApp> app,
                                                        ovapp::SurfaceOpenRequest request, bool full_chrome) {
    return [app = std::move(app), request = std::move(request), full_chrome] {
        return ovapp::open_app_surface(app, request, full_chrome ? 1 : 0, false, false, std::nullopt);
    };
}

asio::awaitable<void> close_failed_surface(std::shared_ptr<ovapp::OvApp> app, std::string surface_id) {
    drop_surface_close_waiters(surface_id);
    (void)co_await off_worker<SurfaceOutcome>(close_surface_job(app, surface_id, "failed"));
}

std::unexpected<ApiError> page_instance_gone(const std::string& id) {
    return std::unexpected(vesk::host_error("E_NOT_FOUND", "PageInstance not found: " + id));
}

// Steps after the open for a page of the app: the page visible, its web view
// ready, its page object found. Any error here closes the surface.
asio::awaitable<std::expected<vesk::Value, ApiError>> ready_page_object(const vesk::Context& context,
                                                                         std::shared_ptr<ovapp::OvApp> app,
                                                                         std::string page_id) {
    (void)co_await off_worker<SurfaceOutcome>(page_visible_job(app, page_id));
    auto page = ovapp::find_page_instance(*app, page_id);
    if (!page) co_return page_instance_gone(page_id);
    if (auto ready = co_await navigation::wait_webview_ready(page); !ready)
        co_return std::unexpected(vesk::host_error(vesk::kCodeInternal, to_string(ready.error())));
    auto runtime_context = ovapp::appservice::active_runtime_context(context);
    if (!runtime_context) co_return std::unexpected(std::move(runtime_context.error()));
    auto service = ovapp::appservice::lookup_page_service(context, page_id);
    if (!service) co_return std::unexpected(std::move(service.error()));
    if (!*service) co_return std::unexpected(vesk::host_error(vesk::kCodeInternal, "PageInstance service not found"));
    (void)co_await off_worker<SurfaceOutcome>(page_visible_job(app, page_id));
    auto object = ovapp::appservice::live_page_service(**service);
    if (!object) co_return std::unexpected(std::move(object.error()));
    co_return std::move(*object);
}

// The error text a failure after the open reports.
std::string failure_text(const ApiError& error) {
    if (!error.message.empty()) return error.message;
    return vesk::to_string(error);
}

bool window_supported(const vesk::Context& context) {
    const auto features = supported_features(context);
    return features && features->keys.contains("surface.window");
}

std::expected<vesk::Value, ApiError> option_or_undefined(const vesk::Context& context, const vesk::Value& options,
                                                         std::string_view name) {
    if (!options.is_object()) return context.undefined();
    auto value = options.get(name);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::move(*value);
}

// ov.surface.openPage after its arguments were converted.
asio::awaitable<Opened> open_page(vesk::Context context, std::string page, vesk::Value options) {
    if (auto keys = reject_unknown_surface_options(context, options, kPageOptionKeys, "ov.surface.openPage"); !keys)
        co_return std::unexpected(std::move(keys.error()));
    auto as = option_or_undefined(context, options, "as");
    if (!as) co_return std::unexpected(std::move(as.error()));
    auto placement = resolve_surface_placement(*as, kPagePlacements, "float", [&](std::string_view name) {
        return name == "float" || window_supported(context);
    });
    if (!placement) co_return std::unexpected(std::move(placement.error()));
    const bool is_float = placement->chosen == "float";
    const bool is_window = placement->chosen == "window";

    auto chrome = option_or_undefined(context, options, "chrome");
    if (!chrome) co_return std::unexpected(std::move(chrome.error()));
    std::optional<std::string> chrome_word;
    if (!chrome->is_nullish()) {
        if (!chrome->is_string())
            co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, "chrome must be a string"));
        chrome_word = chrome->as_string().value_or("");
        if (*chrome_word != "system" && *chrome_word != "full")
            co_return std::unexpected(surface_error_to_js(
                SurfaceErrorKind::InvalidArg, fmt::format("chrome must be 'system' or 'full'; got {}", *chrome_word)));
        if (placement->single && !is_window)
            co_return std::unexpected(
                surface_error_to_js(SurfaceErrorKind::InvalidArg, "chrome applies to as: 'window' only"));
    }

    auto page_options = context.new_object();
    if (auto set = page_options.set("page", context.string(page)); !set) co_return std::unexpected(std::move(set.error()));
    if (auto set = page_options.set("as", context.string(placement->chosen)); !set)
        co_return std::unexpected(std::move(set.error()));
    std::vector<std::string_view> copied = {"size", "interaction", "query"};
    if (is_float) {
        copied.push_back("position");
    } else if (placement->single) {
        auto position = option_or_undefined(context, options, "position");
        if (!position) co_return std::unexpected(std::move(position.error()));
        if (!position->is_nullish())
            co_return std::unexpected(
                surface_error_to_js(SurfaceErrorKind::InvalidArg, "position applies to as: 'float' only"));
    }
    if (auto copy = copy_listed_options(options, page_options, copied); !copy) co_return std::unexpected(std::move(copy.error()));
    if (is_window && chrome_word)
        if (auto set = page_options.set("chrome", context.string(*chrome_word)); !set)
            co_return std::unexpected(std::move(set.error()));

    auto key = read_surface_key(options);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    auto path = ovapp::resolve_page_path(**app, base::trim_white_space(page));
    if (!path)
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::NotDeclared, "unknown page: " + log::echoed_input(page)));
    auto position = page_options.get("position");
    if (!position) co_return std::unexpected(std::move(position.error()));
    if (!position->is_undefined() && !position->is_string())
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, "position must be a string"));

    auto surface_options = context.new_object();
    auto put = [&](std::string_view name, vesk::Value value) { return surface_options.set(name, std::move(value)); };
    vesk::Result<void> built = put("path", context.string(*path));
    if (built && is_float) {
        built = put("kind", context.string("overlay"));
        if (built) built = put("position", position->is_undefined() ? context.string("center") : *position);
        if (built) built = put("role", context.string("float"));
    } else if (built) {
        built = put("kind", context.string("window"));
    }
    for (const char* name : {"size", "chrome", "query", "interaction"}) {
        if (!built) break;
        auto value = page_options.get(name);
        if (!value) co_return std::unexpected(std::move(value.error()));
        if (value->is_undefined()) continue;
        built = std::string_view(name) == "size" ? set_surface_size_option(surface_options, *value) : put(name, *value);
    }
    if (!built) co_return std::unexpected(std::move(built.error()));

    auto handle = co_await open_surface_from_options(context, surface_options);
    if (!handle) co_return handle;
    std::optional<std::string_view> key_text;
    if (*key) key_text = **key;
    if (auto labelled = label_surface_handle(context, *handle, "page", placement->chosen, std::nullopt, key_text);
        !labelled)
        co_return std::unexpected(std::move(labelled.error()));
    co_return handle;
}

}  // namespace

asio::awaitable<void> settle_opened(vesk::PromiseCapability capability, asio::awaitable<Opened> task) {
    auto done = co_await std::move(task);
    if (!vesk::Context::from(capability.promise.js_context())) co_return;
    if (done) (void)capability.resolve(*done);
    else (void)capability.reject(done.error());
}

vesk::Result<vesk::Value> settle_with(const vesk::Context& context, asio::awaitable<Opened> task) {
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    vesk::Value promise = capability->promise;
    asio::co_spawn(context.runtime().io(), settle_opened(std::move(*capability), std::move(task)), asio::detached);
    return promise;
}

std::string new_surface_id() {
    auto uuid = base::uuid_v4();
    std::erase(uuid, '-');
    return "surface-" + uuid;
}

vesk::Result<void> set_surface_size_option(const vesk::Value& target, const vesk::Value& size) {
    if (size.is_undefined() || !target.is_object()) return {};
    return target.set("size", size);
}

asio::awaitable<std::expected<vesk::Value, ApiError>> open_surface_from_options(vesk::Context context,
                                                                                vesk::Value options) {
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    auto parsed = read_surface_options(context, **app, options);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    const auto requested = new_surface_id();
    auto request = open_request(**app, *parsed, requested);
    if (!request) co_return std::unexpected(std::move(request.error()));

    // The waiter is there before the surface can close.
    const auto close_slot = new_close_waiter(requested);

    auto opened = co_await off_worker<OpenOutcome>(open_surface_job(*app, std::move(*request), parsed->full_chrome));
    if (!opened || !*opened) drop_surface_close_waiters(requested);
    if (!opened) co_return open_failed("surface open was cancelled");
    if (!*opened) {
        const auto& error = opened->error();
        if (error.kind == ovapp::OvAppError::Kind::UnsupportedOperation)
            co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::UnsupportedPlacement, error.message));
        co_return open_failed(ovapp::debug_string(error));
    }
    const auto result = std::move(**opened);
    const std::string surface_id = result.surface_id;
    move_surface_close_waiters(requested, surface_id);

    std::optional<vesk::Value> page_object;
    if (result.page_instance_id) {
        auto object = co_await ready_page_object(context, *app, *result.page_instance_id);
        if (!object) {
            co_await close_failed_surface(*app, surface_id);
            co_return open_failed(failure_text(object.error()));
        }
        page_object = std::move(*object);
    }
    auto handles = make_linked_surface_handles(context, *app, surface_id, page_object);
    if (!handles) {
        co_await close_failed_surface(*app, surface_id);
        co_return open_failed(failure_text(handles.error()));
    }
    watch_surface_close(context, close_slot, *handles, page_object);
    co_return handles->opener;
}

vesk::Result<vesk::Value> run_surface_call(const vesk::CallInfo& call, SurfaceCallBody body) {
    auto text = call.arg(0).to_string();
    if (!text) return std::unexpected(std::move(text.error()));
    const auto options = call.arg(1);
    if (!options.is_nullish() && !options.is_object()) {
        auto error = vesk::host_error(vesk::kCodeInvalidArg, "Failed to convert field 'options': Not JS Object");
        error.name = "TypeError";
        return std::unexpected(std::move(error));
    }
    return settle_with(call.context, body(call.context, std::move(*text), options));
}

void register_surface_open_operations() {
    register_ov_operation("surface.openPage", [](const vesk::CallInfo& call) { return run_surface_call(call, open_page); });
}

}  // namespace orvane::logic::surface
