/*
 * Handles a script's request to bring its own app forward, by turning it into an activation of
 * that app with an optional page and query. The synchronous entry reads the options and hands them
 * to a coroutine, whose result settles the call. The coroutine finds the calling app, builds and
 * checks the target, asks for a banner grant unless the context is a control app's, and then
 * dispatches. The grant source is a process-wide pointer that can be swapped.
 */
#include "surface/bring_to_front.h"

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/context.h>

#include "calling_app.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/service/navigation.h"
#include "surface/open_surface.h"

namespace orvane::logic::surface {
namespace {

constexpr std::string_view kRoute = "ov.surface.bringToFront";
using Settled = std::expected<vesk::Value, ApiError>;

std::atomic<platform::BannerActionGrants*> g_grants{nullptr};

platform::BannerActionGrants& grants() {
    // Loaded once, so the null test and the dereference see the same pointer. Null selects the
    // platform's own grants.
    auto* chosen = g_grants.load();
    return chosen ? *chosen : platform::banner_action_grants();
}

// An invalid target is the caller's mistake and gets the route prefix; every other kind becomes
// E_INTERNAL with its message unchanged.
ApiError target_error(const service::NavigationError& error) {
    if (error.kind == service::NavigationError::Kind::InvalidTarget)
        return js_error_invalid_arg(fmt::format("{} {}", kRoute, error.message));
    return vesk::host_error("E_INTERNAL", error.message);
}

// Parameters are taken by value so that the coroutine frame owns them across suspension.
asio::awaitable<Settled> bring_app_to_front(vesk::Context context, std::optional<std::string> page,
                                            std::optional<vesk::Value> query) {
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    auto query_json = nlohmann::ordered_json::object();
    if (query) {
        auto text = query->to_json_text();
        if (!text)
            co_return std::unexpected(js_error_invalid_arg(
                fmt::format("{} query must be a plain object: {}", kRoute, text.error().message)));
        // With exceptions off, unparsable text gives a discarded value, which fails is_object just
        // as an array does.
        query_json = nlohmann::ordered_json::parse(*text, nullptr, false);
        if (!query_json.is_object())
            co_return std::unexpected(js_error_invalid_arg(fmt::format("{} query must be a plain object", kRoute)));
    }
    service::NavigationTarget target = service::AppTarget{(*app)->app_id(), page, std::move(query_json)};
    // Checked before the grant is taken, so a bad page or query is reported without reaching take.
    if (auto checked = service::resolve_navigation_target(target); !checked)
        co_return std::unexpected(target_error(checked.error()));
    const bool control = is_control_app_context(context);
    // The short circuit means a control app never touches the grants.
    if (!control && !grants().take((*app)->app_id(), (*app)->session_id()))
        co_return std::unexpected(js_error_with_code(
            3000, fmt::format("{}: a guest ovapp may come forward only right after the person picks an action on its "
                              "ov.host.banner",
                              kRoute)));
    const auto source = control ? service::ActivationSource::Menu : service::ActivationSource::Banner;
    if (auto dispatched = service::dispatch_activation({std::move(target), source}); !dispatched)
        co_return std::unexpected(target_error(dispatched.error()));
    co_return context.undefined();
}

vesk::Result<vesk::Value> bring_to_front(const vesk::CallInfo& call) {
    std::optional<std::string> page;
    std::optional<vesk::Value> query;
    // Without options both values stay unset, and the target carries an empty query object.
    if (const auto options = call.arg(0); !options.is_undefined()) {
        auto object = convert_object(options);
        if (!object) {
            auto error = vesk::host_error(object.error().code, object.error().message);
            // host_error receives only code and message, so the converter's error name is carried
            // over separately.
            error.name = object.error().name;
            return std::unexpected(std::move(error));
        }
        RecordReader reader(*object);
        reader.optional<std::string>("page", "page", page, convert_text)
            .optional<vesk::Value>("query", "query", query, convert_object);
        if (auto read = reader.finish(); !read) return std::unexpected(std::move(read.error()));
    }
    return settle_with(call.context, bring_app_to_front(call.context, std::move(page), std::move(query)));
}

}  // namespace

// The pointer is not owned and must outlive its use here; passing null restores the platform's
// grants.
void use_banner_grants_for_front(platform::BannerActionGrants* grants) { g_grants.store(grants); }

void register_bring_to_front_operation() { register_ov_operation("surface.bringToFront", bring_to_front); }

}  // namespace orvane::logic::surface
