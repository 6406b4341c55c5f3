#include "orvane/logic/surface_context.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/context.h>

#include "calling_app.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/session/session.h"
#include "surface/surface_context.h"

namespace orvane::logic {
namespace {

constexpr std::string_view kEvent = "SurfaceContextChange";

std::atomic<std::uint64_t> g_sequence{0};

nlohmann::ordered_json record_json(const surface::SurfaceContext& context) {
    nlohmann::ordered_json record;
    record["sizeClass"] = context.regular ? "regular" : "compact";
    record["width"] = context.width;
    record["height"] = context.height;
    record["canDock"] = context.can_dock;
    return record;
}

vesk::Result<vesk::Value> watch_context(const vesk::CallInfo& call) {
    const auto& context = call.context;
    const auto listener = call.arg(0);
    if (!listener.is_function()) return std::unexpected(vesk::type_error("Failed to convert field 'listener': Not JS Function"));
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    const auto now = surface::surface_context_of(**app);
    auto id = ovapp::appservice::event_bus_subscribe(context, kEvent, listener);
    if (!id) return std::unexpected(std::move(id.error()));
    auto record = context.new_object();
    vesk::Result<void> built = record.set("canDock", context.boolean(now.can_dock));
    if (built) built = record.set("sizeClass", context.string(now.regular ? "regular" : "compact"));
    if (built) built = record.set("width", context.number(now.width));
    if (built) built = record.set("height", context.number(now.height));
    if (!built) {
        (void)ovapp::appservice::event_bus_unsubscribe(context, kEvent, *id);
        return std::unexpected(std::move(built.error()));
    }
    const vesk::Value args[] = {record};
    if (auto first = listener.call(args); !first) {
        (void)ovapp::appservice::event_bus_unsubscribe(context, kEvent, *id);
        return std::unexpected(std::move(first.error()));
    }
    return context.new_function("", 0, [subscription = *id](const vesk::CallInfo& inner) -> vesk::Result<vesk::Value> {
        (void)ovapp::appservice::event_bus_unsubscribe(inner.context, kEvent, subscription);
        return inner.context.undefined();
    });
}

}  // namespace

namespace surface {

SurfaceContext surface_context_of(const ovapp::OvApp& app) {
    SurfaceContext context;
    context.can_dock = !ovapp::app_surface_not_shown(app);
    if (const auto recorded = ovapp::recorded_layout_size(app.app_id()); recorded && recorded->instance == app.session_id()) {
        context.regular = recorded->regular;
        context.width = recorded->width;
        context.height = recorded->height;
    } else {
        context.regular = context.can_dock;
    }
    return context;
}

void register_surface_context_operation() { register_ov_operation("surface.watchContext", watch_context); }

}  // namespace surface

void publish_surface_context_change(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return;
    const auto sequence = g_sequence.fetch_add(1) + 1;
    auto record = record_json(surface::surface_context_of(*app));
    const auto script = fmt::format("var f = window.__orvaneApplySurfaceContext; if (f) f({}, {});", record.dump(), sequence);
    std::vector<std::shared_ptr<ovapp::PageInstance>> pages;
    {
        auto session = app->lock_page_session();
        for (const auto& [id, page] : session->page_table) pages.push_back(page);
    }
    // Posted to each view, never waited for: this runs on the window host's thread.
    for (const auto& page : pages)
        if (auto webview = ovapp::page_webview_handle(*page)) (void)webview->execute_script(script);
    (void)ovapp::publish_app_event(app, std::string(kEvent), std::move(record));
}

std::optional<std::string> surface_context_json(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    return record_json(surface::surface_context_of(*app)).dump();
}

}  // namespace orvane::logic
