#pragma once
// The records the control methods answer with, and their JSON form: keys in
// table order; floats as JSON floats, a non-finite one as null; optional keys
// left out when absent; truncation flags written only when set. Also the page
// record of an opened mini-app page instance and the route comparisons the
// mini-app methods use.
//
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/control/messages.h"

namespace orvane::control_runtime {

struct WindowInfo {
    std::string id;
    std::string title;
    bool focused = false;
    bool main = false;
    bool visible = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct OvAppDevPageInfo {
    std::string appid;
    bool declared = false;
    bool opened = false;
    std::string instance_id;
    std::string name;
    std::string path;
    control::JsonValue query;
    bool current = false;
    bool in_stack = false;
    std::optional<std::uint64_t> stack_index;
    control::JsonValue owner;
    std::optional<std::string> presentation;
    std::optional<std::string> lifecycle;
    std::vector<std::string> surface_ids;
    bool ready = false;
    bool webview_attached = false;
    bool webview_ready = false;
    std::optional<std::string> webview_error;
    bool bridge_ready = false;
    std::string render_state;
    bool input_supported = false;
};

struct BrowserTabInfo {
    std::string tab_id;
    std::string path;
    std::uint64_t session_id = 0;
    std::optional<std::string> current_url{};
    std::optional<std::string> title{};
    bool can_go_back = false;
    bool can_go_forward = false;
};

struct BrowserRect {
    double left = 0, top = 0, width = 0, height = 0, right = 0, bottom = 0;
    double center_x = 0, center_y = 0, viewport_width = 0, viewport_height = 0;
};

struct BrowserElementInfo {
    bool exists = false;
    bool visible = false;
    bool enabled = false;
    bool editable = false;
    std::optional<std::string> text{};
    bool text_truncated = false;
    std::optional<std::string> value{};
    bool value_truncated = false;
    std::optional<BrowserRect> rect{};
};

struct BrowserWaitResult {
    std::uint64_t elapsed_ms = 0;
    std::optional<std::string> current_url{};
    std::optional<BrowserElementInfo> element{};
    std::optional<control::JsonValue> value{};
};

enum class Appearance : std::uint8_t { System, Light, Dark };
std::string_view appearance_name(Appearance a);

struct DeviceState {
    std::string id;
    std::string name;
    std::string group;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool landscape = false;
    Appearance appearance = Appearance::System;
};

struct DeviceEntry {
    std::string id;
    std::string name;
    std::string group;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool current = false;
};

control::JsonValue to_json(const WindowInfo& v);
control::JsonValue to_json(const OvAppDevPageInfo& v);
control::JsonValue to_json(const BrowserTabInfo& v);
control::JsonValue to_json(const BrowserRect& v);
control::JsonValue to_json(const BrowserElementInfo& v);
control::JsonValue to_json(const BrowserWaitResult& v);
control::JsonValue to_json(const DeviceState& v);
control::JsonValue to_json(const DeviceEntry& v);

// ---- route matching and page info ---------------------------------------------

// The route before the first "?", leading "/" removed.
std::string_view page_route_key(std::string_view route);
bool page_routes_equal(std::string_view a, std::string_view b);
// The route before the first "?" or "#", leading "/" removed.
std::string_view page_location_key(std::string_view route);
bool page_locations_equal(std::string_view a, std::string_view b);

struct DeclaredPage {
    std::string name;
    std::string path;
};

struct SurfaceShowing {
    std::string id;
    std::optional<std::string> page_instance_id;
};

struct PageOwner {
    enum class Kind : std::uint8_t { Scene, Page, Host };
    Kind kind = Kind::Host;
    std::string id;  // the scene id or the owning page instance's id
};

struct PageInstanceSnapshot {
    std::optional<std::uint64_t> stack_position;
    PageOwner owner;
    std::string instance_id;
    std::string path;
    std::optional<std::string> lifecycle;
    std::optional<std::string> name;
    std::optional<std::string> webview_error;
    std::string render_state;
    bool ready = false;
    bool webview_attached = false;
    bool webview_ready = false;
    bool bridge_ready = false;
    control::JsonValue query;
    bool current = false;
    std::uint8_t presentation = 0;  // 0 window, 1 panel, 2 overlay
};

OvAppDevPageInfo dev_page_info_for_instance(std::string_view appid, const std::vector<DeclaredPage>& declared,
                                            const std::vector<SurfaceShowing>& surfaces,
                                            const PageInstanceSnapshot& snapshot);

}  // namespace orvane::control_runtime
