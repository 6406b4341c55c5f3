// Page lookups and page records of the control channel's mini-app page and
// navigation methods.
#include "control_page_lookups.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/ovapp/instance/page_listing.h"
#include "orvane/ovapp/instance/runtime_info.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/webview/session.h"

namespace orvane::host::control_pages {
namespace {

using control::Json;
using control::JsonValue;

bool names_current(std::string_view trimmed) { return base::ascii_lower(trimmed) == "current"; }

std::string_view render_state_name(ovapp::DocumentLoadState state) {
    switch (state) {
        case ovapp::DocumentLoadState::Started: return "loading";
        case ovapp::DocumentLoadState::Loaded: return "finished";
        case ovapp::DocumentLoadState::NotStarted: break;
    }
    return "unstarted";
}

// The page's status with the flags the page record adds: ready (onReady went
// out for its document), bridge connected and the document's load state.
struct ControlStatus {
    ovapp::PageStatusSnapshot base;
    bool ready = false;
    bool bridge_ready = false;
    std::string render_state;
};

ControlStatus control_status(const ovapp::PageInstance& page, ovapp::PageStatusSnapshot base) {
    ControlStatus status;
    status.base = std::move(base);
    std::lock_guard lock(page.state_mutex);
    status.ready = page.state.ready_delivered;
    status.bridge_ready = page.state.bridge_connected;
    status.render_state = std::string(render_state_name(page.state.document_load_state));
    return status;
}

// A query decoded from a route may hold bytes that are not UTF-8.
JsonValue control_query(const nlohmann::json& query) {
    auto copy = Json::parse(query.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false);
    return JsonValue(copy.is_discarded() ? Json::object() : std::move(copy));
}

cr::PageOwner control_owner(const ovapp::PageRouteOwner& owner) {
    if (const auto* scene = std::get_if<ovapp::SceneOwner>(&owner)) return {cr::PageOwner::Kind::Scene, scene->scene_id};
    if (const auto* page = std::get_if<ovapp::PageOwner>(&owner)) return {cr::PageOwner::Kind::Page, page->page_instance_id};
    return {cr::PageOwner::Kind::Host, {}};
}

struct AppPages {
    std::string appid;
    std::vector<cr::DeclaredPage> declared;
    std::vector<std::string> page_stack;
    std::vector<cr::SurfaceShowing> surfaces;
};

AppPages app_pages(const ovapp::OvApp& app) {
    auto info = ovapp::ovapp_runtime_info(app);
    AppPages out{std::move(info.appid), {}, std::move(info.page_stack), {}};
    for (auto& entry : info.page_entries) out.declared.push_back({std::move(entry.name), std::move(entry.path)});
    for (auto& surface : ovapp::list_surface_entries(app))
        out.surfaces.push_back({std::move(surface.surface_id), std::move(surface.page_instance_id)});
    return out;
}

cr::OvAppDevPageInfo listed_record(const ovapp::OvApp& app, const AppPages& pages,
                                   ovapp::PageInstanceSummary summary) {
    cr::PageInstanceSnapshot snapshot;
    snapshot.stack_position = summary.stack_position;
    snapshot.owner = control_owner(summary.owner);
    snapshot.instance_id = std::move(summary.instance_id);
    snapshot.path = std::move(summary.path);
    snapshot.lifecycle = std::move(summary.lifecycle);
    snapshot.name = std::move(summary.name);
    snapshot.current = summary.current;
    snapshot.presentation = summary.presentation;
    snapshot.query = control_query(summary.query);
    snapshot.webview_attached = summary.status.webview_attached;
    snapshot.webview_ready = summary.status.webview_ready;
    snapshot.webview_error = std::move(summary.status.webview_error);
    if (auto page = ovapp::find_page_instance(app, snapshot.instance_id)) {
        auto status = control_status(*page, {});
        snapshot.ready = status.ready;
        snapshot.bridge_ready = status.bridge_ready;
        snapshot.render_state = std::move(status.render_state);
    } else {
        snapshot.render_state = "unstarted";
    }
    return cr::dev_page_info_for_instance(pages.appid, pages.declared, pages.surfaces, snapshot);
}

}  // namespace

std::expected<std::string, std::string> resolve_app_id(std::string_view appid) {
    const auto trimmed = base::trim_white_space(appid);
    if (names_current(trimmed)) {
        auto id = ovapp::active_page_location().app_id;
        if (id.empty()) return std::unexpected(std::string("no current ovapp"));
        return id;
    }
    if (trimmed.empty()) return std::unexpected(std::string("appid is required"));
    return std::string(trimmed);
}

std::expected<std::shared_ptr<ovapp::OvApp>, std::string> require_running_ovapp(std::string_view appid) {
    auto id = resolve_app_id(appid);
    if (!id) return std::unexpected(std::move(id.error()));
    auto app = ovapp::lookup_ovapp(*id);
    if (!app) return std::unexpected("ovapp is not active: " + *id);
    return app;
}

std::expected<std::shared_ptr<ovapp::OvApp>, std::string> resolve_control_app(std::string_view appid) {
    const auto trimmed = base::trim_white_space(appid);
    // The automation lookup takes blank for the active app, then the home app.
    auto app = ovapp::resolve_automation_app(names_current(trimmed) ? std::string_view() : trimmed);
    if (!app) return std::unexpected(std::move(app.error().text));
    return std::move(*app);
}

std::expected<ControlPage, std::string> resolve_control_page(const ovapp::OvApp& app,
                                                             const std::optional<std::string>& page) {
    const auto trimmed = page ? base::trim_white_space(*page) : std::string_view();
    if (trimmed.empty() || names_current(trimmed)) {
        auto current = ovapp::current_page_instance(app);
        if (!current) return std::unexpected(current.error().message);
        return ControlPage{*current, page_name_for_route(app, (*current)->path)};
    }
    auto found = ovapp::resolve_automation_page(app, std::string(trimmed));
    if (!found) return std::unexpected(std::move(found.error().text));
    return ControlPage{std::move(found->page), std::move(found->name)};
}

std::shared_ptr<webview::WebViewSession> live_page_webview(const ovapp::PageInstance& page) {
    if (!ovapp::page_webview_handle(page)) return nullptr;
    return webview::find_webview(page.webtag);
}

std::expected<std::shared_ptr<webview::WebViewSession>, std::string> page_webview_for_control(
    const ovapp::OvApp& app, const std::optional<std::string>& page) {
    auto resolved = resolve_control_page(app, page);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto view = live_page_webview(*resolved->page);
    if (!view) return std::unexpected(std::string("page WebView is not ready"));
    return view;
}

bool page_ready(const ovapp::PageInstance& page) {
    std::lock_guard lock(page.state_mutex);
    return page.state.ready_delivered;
}

std::optional<std::string> page_name_for_route(const ovapp::OvApp& app, std::string_view path) {
    for (auto& entry : ovapp::ovapp_runtime_info(app).page_entries) {
        if (cr::page_routes_equal(entry.path, path)) return std::move(entry.name);
    }
    return std::nullopt;
}

cr::OvAppDevPageInfo page_dev_info(const ovapp::OvApp& app, const ovapp::PageInstance& page,
                                   std::optional<std::string> name) {
    const auto pages = app_pages(app);
    for (auto& summary : ovapp::list_page_instances(app)) {
        if (summary.instance_id == page.instance_id) return listed_record(app, pages, std::move(summary));
    }
    // A page the listing no longer holds: its record from the page itself.
    auto status = control_status(page, ovapp::page_status_snapshot(page));
    cr::OvAppDevPageInfo info;
    info.appid = pages.appid;
    for (std::size_t i = 0; i < pages.page_stack.size(); ++i) {
        auto on_stack = ovapp::find_page_instance_by_path(app, pages.page_stack[i]);
        if (on_stack && on_stack->instance_id == page.instance_id) {
            info.in_stack = true;
            info.stack_index = i;
            break;
        }
    }
    auto current = ovapp::current_page_instance(app);
    info.current = current && (*current)->instance_id == page.instance_id;
    if (info.current) info.lifecycle = "visible";
    else if (status.base.last_callback == "onHide") info.lifecycle = "hidden";
    else if (status.base.webview_attached) info.lifecycle = "mounted";
    else info.lifecycle = "created";
    for (const auto& declared : pages.declared) {
        if (cr::page_routes_equal(page.path, declared.path)) {
            info.declared = true;
            break;
        }
    }
    info.opened = true;
    info.instance_id = page.instance_id;
    info.path = page.path;
    info.name = name.value_or(std::string());
    info.query = control_query(status.base.query);
    info.ready = status.ready;
    info.webview_attached = status.base.webview_attached;
    info.webview_ready = status.base.webview_ready;
    info.webview_error = std::move(status.base.webview_error);
    info.bridge_ready = status.bridge_ready;
    info.render_state = std::move(status.render_state);
    info.owner = JsonValue(Json{{"kind", "host"}});
    info.presentation = "window";
    info.input_supported = true;
    return info;
}

control::JsonValue page_list_answer(const ovapp::OvApp& app) {
    const auto pages = app_pages(app);
    std::vector<cr::OvAppDevPageInfo> records;
    for (auto& summary : ovapp::list_page_instances(app)) records.push_back(listed_record(app, pages, std::move(summary)));
    for (const auto& declared : pages.declared) {
        bool listed = false;
        for (const auto& record : records) listed = listed || cr::page_routes_equal(record.path, declared.path);
        if (listed) continue;
        cr::OvAppDevPageInfo unopened;
        unopened.appid = pages.appid;
        unopened.declared = true;
        unopened.name = declared.name;
        unopened.path = declared.path;
        unopened.render_state = "unopened";
        unopened.input_supported = true;
        records.push_back(std::move(unopened));
    }
    Json out = Json::object();
    out["appid"] = records.empty() ? Json(nullptr) : Json(records.front().appid);
    out["pages_count"] = records.size();
    std::size_t opened = 0;
    for (const auto& record : records) opened += record.opened ? 1 : 0;
    out["opened_pages_count"] = opened;
    Json list = Json::array();
    for (const auto& record : records) list.push_back(cr::to_json(record).get());
    out["pages"] = std::move(list);
    return JsonValue(std::move(out));
}

std::expected<std::string, std::string> build_element_query_script(std::string_view selector,
                                                                   std::optional<std::uint64_t> index, bool all,
                                                                   std::optional<std::uint64_t> text_limit) {
    try {
        (void)nlohmann::json(selector).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("invalid selector: ") + e.what());
    }
    // Handed back as JSON text: a value the engine decodes loses its key order.
    return "JSON.stringify(" +
           ovapp::element_query_script(ovapp::ElementQuery{std::string(selector), index, all, text_limit}) + ")";
}

}  // namespace orvane::host::control_pages
