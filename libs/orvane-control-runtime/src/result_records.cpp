#include "orvane/control_runtime/result_records.h"

#include <array>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvane::control_runtime {
namespace {

using control::Json;

Json float_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

template <class T>
Json optional_value(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// The keys a device preset and the device state begin with.
template <class Device>
Json device_head(const Device& v) {
    Json out = Json::object();
    out["id"] = v.id;
    out["name"] = v.name;
    out["group"] = v.group;
    out["width"] = v.width;
    out["height"] = v.height;
    return out;
}

constexpr std::array<std::string_view, 3> kAppearances = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kPresentations = {"window", "panel", "overlay"};

std::string_view before_any(std::string_view route, std::string_view cuts) {
    const auto cut = route.find_first_of(cuts);
    if (cut != std::string_view::npos) route = route.substr(0, cut);
    const auto start = route.find_first_not_of('/');
    return start == std::string_view::npos ? std::string_view{} : route.substr(start);
}

}  // namespace

std::string_view appearance_name(Appearance a) { return kAppearances[static_cast<std::size_t>(a)]; }

control::JsonValue to_json(const WindowInfo& v) {
    Json out = Json::object();
    out["id"] = v.id;
    out["title"] = v.title;
    out["focused"] = v.focused;
    out["main"] = v.main;
    out["visible"] = v.visible;
    out["width"] = v.width;
    out["height"] = v.height;
    return out;
}

control::JsonValue to_json(const OvAppDevPageInfo& v) {
    Json out = Json::object();
    out["appid"] = v.appid;
    out["declared"] = v.declared;
    out["opened"] = v.opened;
    out["instance_id"] = v.instance_id;
    out["name"] = v.name;
    out["path"] = v.path;
    out["query"] = v.query.get();
    out["current"] = v.current;
    out["in_stack"] = v.in_stack;
    out["stack_index"] = optional_value(v.stack_index);
    out["owner"] = v.owner.get();
    out["presentation"] = optional_value(v.presentation);
    out["lifecycle"] = optional_value(v.lifecycle);
    out["surface_ids"] = v.surface_ids;
    out["ready"] = v.ready;
    out["webview_attached"] = v.webview_attached;
    out["webview_ready"] = v.webview_ready;
    out["webview_error"] = optional_value(v.webview_error);
    out["bridge_ready"] = v.bridge_ready;
    out["render_state"] = v.render_state;
    out["input_supported"] = v.input_supported;
    return out;
}

control::JsonValue to_json(const BrowserTabInfo& v) {
    Json out = Json::object();
    out["tab_id"] = v.tab_id;
    out["path"] = v.path;
    out["session_id"] = v.session_id;
    if (v.current_url) out["current_url"] = *v.current_url;
    if (v.title) out["title"] = *v.title;
    out["can_go_back"] = v.can_go_back;
    out["can_go_forward"] = v.can_go_forward;
    return out;
}

control::JsonValue to_json(const BrowserRect& v) {
    Json out = Json::object();
    out["left"] = float_value(v.left);
    out["top"] = float_value(v.top);
    out["width"] = float_value(v.width);
    out["height"] = float_value(v.height);
    out["right"] = float_value(v.right);
    out["bottom"] = float_value(v.bottom);
    out["center_x"] = float_value(v.center_x);
    out["center_y"] = float_value(v.center_y);
    out["viewport_width"] = float_value(v.viewport_width);
    out["viewport_height"] = float_value(v.viewport_height);
    return out;
}

control::JsonValue to_json(const BrowserElementInfo& v) {
    Json out = Json::object();
    out["exists"] = v.exists;
    out["visible"] = v.visible;
    out["enabled"] = v.enabled;
    out["editable"] = v.editable;
    if (v.text) out["text"] = *v.text;
    if (v.text_truncated) out["text_truncated"] = true;
    if (v.value) out["value"] = *v.value;
    if (v.value_truncated) out["value_truncated"] = true;
    if (v.rect) out["rect"] = to_json(*v.rect).get();
    return out;
}

control::JsonValue to_json(const BrowserWaitResult& v) {
    Json out = Json::object();
    out["elapsed_ms"] = v.elapsed_ms;
    if (v.current_url) out["current_url"] = *v.current_url;
    if (v.element) out["element"] = to_json(*v.element).get();
    if (v.value) out["value"] = v.value->get();
    return out;
}

control::JsonValue to_json(const DeviceState& v) {
    Json out = device_head(v);
    out["landscape"] = v.landscape;
    out["appearance"] = appearance_name(v.appearance);
    return out;
}

control::JsonValue to_json(const DeviceEntry& v) {
    Json out = device_head(v);
    out["current"] = v.current;
    return out;
}

std::string_view page_route_key(std::string_view route) { return before_any(route, "?"); }
bool page_routes_equal(std::string_view a, std::string_view b) { return page_route_key(a) == page_route_key(b); }
std::string_view page_location_key(std::string_view route) { return before_any(route, "?#"); }
bool page_locations_equal(std::string_view a, std::string_view b) {
    return page_location_key(a) == page_location_key(b);
}

OvAppDevPageInfo dev_page_info_for_instance(std::string_view appid, const std::vector<DeclaredPage>& declared,
                                            const std::vector<SurfaceShowing>& surfaces,
                                            const PageInstanceSnapshot& snapshot) {
    OvAppDevPageInfo info;
    info.appid = std::string(appid);
    const DeclaredPage* match = nullptr;
    for (const auto& page : declared) {
        if (page_routes_equal(page.path, snapshot.path)) {
            match = &page;
            break;
        }
    }
    info.declared = match != nullptr;
    info.opened = true;
    info.instance_id = snapshot.instance_id;
    info.path = snapshot.path;
    info.query = snapshot.query;
    info.name = snapshot.name ? *snapshot.name : match ? match->name : std::string();
    info.current = snapshot.current;
    info.stack_index = snapshot.stack_position;
    info.in_stack = snapshot.stack_position.has_value();
    Json owner = Json::object();
    switch (snapshot.owner.kind) {
        case PageOwner::Kind::Scene:
            owner["kind"] = "scene";
            owner["scene_id"] = snapshot.owner.id;
            break;
        case PageOwner::Kind::Page:
            owner["kind"] = "page";
            owner["page_instance_id"] = snapshot.owner.id;
            break;
        case PageOwner::Kind::Host: owner["kind"] = "host"; break;
    }
    info.owner = std::move(owner);
    info.presentation = std::string(kPresentations[std::min<std::size_t>(snapshot.presentation, 2)]);
    info.lifecycle = snapshot.lifecycle;
    for (const auto& surface : surfaces) {
        if (surface.page_instance_id && *surface.page_instance_id == snapshot.instance_id)
            info.surface_ids.push_back(surface.id);
    }
    info.ready = snapshot.ready;
    info.webview_attached = snapshot.webview_attached;
    info.webview_ready = snapshot.webview_ready;
    info.webview_error = snapshot.webview_error;
    info.bridge_ready = snapshot.bridge_ready;
    info.render_state = snapshot.render_state;
    info.input_supported = true;
    return info;
}

}  // namespace orvane::control_runtime
