#pragma once
// The host's registries and the operations its parts share. Each registry has
// its own lock, taken for one lookup or update and never held across a window
// call, a post or an event delivery; no operation holds two at once.
#include <orvane/windows/components/host.h>
#include <orvane/windows/components/props.h>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/window_system.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orvane::windows::components {

namespace ws = ostrel::winsys;

inline constexpr std::string_view kComponentsLog = "orvane_windows_sdk::native_components";
inline constexpr std::string_view kTextLog = "orvane_windows_sdk::native_components::text";
inline constexpr std::string_view kContainerClass = "OrvaneNativeComponentHost";
inline constexpr std::size_t kMaxPendingEvents = 8;

struct NativePageEntry {
    ws::Hwnd window = ws::Hwnd::Null;
    double scale = 1.0;
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    double scroll_x = 0, scroll_y = 0;
};

struct PendingComponentEvent {
    std::string name;
    nlohmann::ordered_json detail;
};

struct SwiperState;  // swiper.h
struct VideoState;   // video_component.h

struct NativeComponent {
    NativeProps props;
    std::shared_ptr<SwiperState> swiper;  // present for a media swiper only
    std::shared_ptr<VideoState> video;    // present for a video only
    NativeComponentPage page;
    std::string id;
    std::string text;  // the last value known to the page (line breaks "\n")
    std::deque<PendingComponentEvent> pending;
    ws::Hwnd host_window = ws::Hwnd::Null;
    ws::Hwnd container = ws::Hwnd::Null;
    ws::Hwnd inner = ws::Hwnd::Null;      // the control that takes the focus
    std::shared_ptr<ws::Font> font;      // owned; the control holds a copy
    ComponentRect rect;
    bool multiline = false;
    bool ready = false;
};

template <class T>
struct Guarded {
    std::mutex mutex;
    T value;
};

// One event on its way to a page.
struct ComponentDelivery {
    NativeComponentPage page;
    std::string id;
    std::string name;
    nlohmann::ordered_json detail;
};

// A page's ordered event queue; `running` while a worker drains it.
struct EventLane {
    std::mutex mutex;
    std::deque<ComponentDelivery> queue;
    bool running = false;
};

// A page's window requests (mount, update, unmount, ready, command, focus,
// scroll, visibility, disposal) in the order they came. A lane exists while a
// drain of it is running or posted; the drain runs them one by one on the
// thread of `window` and removes the lane once it is empty.
struct RequestLane {
    std::deque<ws::Task> queue;
    ws::Hwnd window = ws::Hwnd::Null;
};

struct HostState : std::enable_shared_from_this<HostState> {
    std::shared_ptr<ComponentServices> services;
    Guarded<std::unordered_map<std::string, NativePageEntry>> page_entries;
    Guarded<std::unordered_set<std::string>> ready_keys;
    Guarded<std::unordered_map<std::string, NativeComponent>> components;
    Guarded<std::unordered_map<std::string, ComponentRect>> stashed_rects;
    Guarded<std::unordered_map<std::uintptr_t, std::string>> container_keys;
    Guarded<std::unordered_set<std::uintptr_t>> control_keys;
    Guarded<std::unordered_map<std::string, std::shared_ptr<EventLane>>> lanes;
    Guarded<std::unordered_map<std::string, RequestLane>> requests;  // by webtag
};

using StatePtr = std::shared_ptr<HostState>;

// The registries of a host made by make_native_component_host (tests look in).
StatePtr host_state_of(const NativeComponentHost& host);

// Runs `task` at once on the window's own thread, else posts it there; a failed
// post drops it. False when it was dropped.
bool run_on_window_thread(ws::Hwnd window, ws::Task task);

// Queues `request` behind the page's earlier requests, so that a page's
// requests take effect in the order it sent them whichever thread sends them.
// A new run of requests drains on the thread of `window`: at once when that is
// this thread, else posted there. With no request waiting and no window, the
// request runs here. False when the request was dropped because the window
// went (then nothing of the page's waiting requests runs).
bool queue_page_request(const StatePtr& state, const std::string& webtag, std::optional<ws::Hwnd> window,
                        ws::Task request);

// CSS pixels to device pixels: × scale, rounded half away from zero, saturated
// to 32 bits, NaN gives 0.
std::int32_t to_device(double css, double scale);

// ---- events
void emit_component_event(HostState& state, const std::string& key, std::string name, nlohmann::ordered_json detail);
std::string component_event_message(const ComponentDelivery& delivery);

// ---- containers (window thread)
ws::Hwnd create_component_container(const StatePtr& state, ws::Hwnd host_window, const std::string& id);
// Registers a mounted component under `key`, ready when the page already said
// so, and its container under the key.
void register_component(HostState& state, const std::string& key, NativeComponent component);
void layout_component(HostState& state, const std::string& key);
void relayout_page_components(HostState& state, std::string_view webtag);
void set_component_visible(HostState& state, const std::string& key, bool visible);
void hand_focus(ws::Hwnd inner, ws::Hwnd host_window, bool focus);
void unmount_component(HostState& state, const std::string& key);
void destroy_component_windows(HostState& state, const std::string& key);
void forget_component(HostState& state, const std::string& key);
// A rounded rectangle (0, 0, w, h) with corner radius r, as rows of rectangles.
ws::Region rounded_region(std::int32_t w, std::int32_t h, std::int32_t r);
// The key of a container; none when unknown.
std::optional<std::string> container_key(HostState& state, ws::Hwnd container);

// ---- text fields (window thread)
struct TextMount {
    NativeProps props;
    NativeComponentPage page;
    std::string id;
    ws::Hwnd host_window = ws::Hwnd::Null;
    ComponentRect rect;
    bool multiline = false;
};
// The start of a text or video mount: a component under the key goes, a rect
// stashed for it replaces the mount's, and the container is made. Null when
// the host window is gone or the container could not be made.
ws::Hwnd begin_mount(const StatePtr& state, const std::string& key, TextMount& mount);
void mount_text_component(const StatePtr& state, TextMount mount);
void update_component(HostState& state, std::optional<ComponentRect> rect, std::optional<NativeProps> props,
                      const std::string& key);
void apply_text_props(HostState& state, const std::string& key, const NativeProps& props);
// The container's answer to a text control's messages; none for messages it leaves to the default.
std::optional<ws::LResult> text_container_message(HostState& state, ws::Hwnd container, std::uint32_t msg,
                                                  ws::WParam w, ws::LParam l);
// The text control's layout inside a container of W × H device pixels.
ws::Rect text_control_bounds(bool multiline, double font_size, double scale, std::int32_t width, std::int32_t height);
double page_scale(HostState& state, std::string_view webtag);

std::string to_edit_text(std::string_view text);
std::string from_edit_text(std::string_view text);

}  // namespace orvane::windows::components
