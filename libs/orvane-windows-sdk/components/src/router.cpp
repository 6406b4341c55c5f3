// The router: parses each native-component message, keeps the page and
// component registries and sends the window work to the host window's thread.
#include "host_state.h"
#include "installed_hosts.h"
#include "props_reader.h"
#include "swiper.h"
#include <orvane/windows/chrome/window_host.h>
#include "video_component.h"

#include <orvane/log/logging.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace orvane::windows::components {
namespace router_impl {

using nlohmann::json;

// Stands between webtag and id in the keys component_key builds, which lets key_belongs_to find a
// page's components by prefix.
constexpr char kKeySeparator = '\x01';

// None both for a page that has not been recorded and for one whose window is gone. The check
// holds for the moment of the call only, as the window can close right after.
std::optional<ws::Hwnd> page_window(HostState& state, const std::string& webtag) {
    std::lock_guard lock(state.page_entries.mutex);
    auto it = state.page_entries.value.find(webtag);
    if (it == state.page_entries.value.end() || !ws::is_window(it->second.window)) return std::nullopt;
    return it->second.window;
}

// The host window of a mounted component; none when it is not mounted.
std::optional<ws::Hwnd> component_window(HostState& state, const std::string& key) {
    std::lock_guard lock(state.components.mutex);
    auto it = state.components.value.find(key);
    if (it == state.components.value.end()) return std::nullopt;
    return it->second.host_window;
}

// Where a page's requests drain: its host window, else the component's.
std::optional<ws::Hwnd> request_window(HostState& state, const std::string& webtag, const std::string& key) {
    if (auto window = page_window(state, webtag)) return window;
    return component_window(state, key);
}

// The key and host window of every component of the page.
std::vector<std::pair<std::string, ws::Hwnd>> page_components(HostState& state, const std::string& webtag) {
    // A snapshot, so that callers can go on to window work without holding the lock.
    std::vector<std::pair<std::string, ws::Hwnd>> out;
    std::lock_guard lock(state.components.mutex);
    for (const auto& [key, c] : state.components.value)
        if (key_belongs_to(key, webtag)) out.emplace_back(key, c.host_window);
    return out;
}

// Runs the page's lane until it is empty. An entry in requests means that a drain is running or on
// its way, so the entry must go in the same locked step that finds the queue empty; otherwise
// queue_page_request could append to a lane that nobody drains any more.
void drain_page_requests(const StatePtr& state, const std::string& webtag) {
    for (;;) {
        ws::Task next;
        {
            std::lock_guard lock(state->requests.mutex);
            auto it = state->requests.value.find(webtag);
            if (it == state->requests.value.end()) return;
            if (it->second.queue.empty()) {
                state->requests.value.erase(it);
                return;
            }
            next = std::move(it->second.queue.front());
            it->second.queue.pop_front();
        }
        // Runs unlocked, because a request may queue another one for the same page. That one lands
        // at the back of this lane and waits for a later turn, not nested inside the current
        // request. The lane is looked up afresh each time, since it can be dropped in the
        // meantime.
        next();
    }
}

// The page's waiting requests go unrun. No window call here: this may run
// inside the window system, from a drain it drops.
void drop_page_requests(HostState& state, const std::string& webtag) {
    std::deque<ws::Task> dropped;
    {
        std::lock_guard lock(state.requests.mutex);
        if (auto it = state.requests.value.find(webtag); it != state.requests.value.end()) {
            dropped.swap(it->second.queue);
            state.requests.value.erase(it);
        }
    }
    dropped.clear();  // outside the lock: a request may hold the last reference to anything
}

// A posted drain. Destroyed unrun (its window went first, and the page's
// controls with it), it drops the lane, which would otherwise wait for a drain
// that never comes.
class DrainTicket {
public:
    DrainTicket(const StatePtr& state, std::string webtag) : state_(state), webtag_(std::move(webtag)) {}
    // A copy destroyed unrun would drop a lane whose real ticket is still waiting.
    DrainTicket(const DrainTicket&) = delete;
    DrainTicket& operator=(const DrainTicket&) = delete;
    ~DrainTicket() {
        if (auto state = state_.lock(); state && !ran_) drop_page_requests(*state, webtag_);
    }
    void run() {
        // Set before draining: once the drain has removed its lane, a new one may start under the
        // same webtag, and this ticket's destructor must not drop it.
        ran_ = true;
        if (auto state = state_.lock()) drain_page_requests(state, webtag_);
    }

private:
    std::weak_ptr<HostState> state_;  // the host's; the waiting requests hold it too
    std::string webtag_;
    bool ran_ = false;
};

// Every component of the page goes: on its host window's thread while that is
// a window, else only forgotten.
void unmount_page_components(const StatePtr& state, const std::string& webtag) {
    for (auto& [key, window] : page_components(*state, webtag)) {
        // Two ways to fail: the handle is no longer a window, or the task could not be handed
        // over. Either way the component is forgotten on the current thread.
        const bool posted =
            ws::is_window(window) && run_on_window_thread(window, [s = state, key] { unmount_component(*s, key); });
        if (!posted) forget_component(*state, key);
    }
}

// ---- the requests, as they run in the page's order

void apply_update(const StatePtr& s, const std::string& key, const std::string& id, std::optional<ComponentRect> rect,
                  const std::optional<json>& raw_props, std::optional<double> radius) {
    // A swiper's props stay raw JSON up to its own handler, because parse_swiper_props needs a
    // base to read them over. If the swiper has no registered window, the update ends here.
    if (is_swiper(*s, key)) {
        if (auto window = component_window(*s, key))
            run_on_window_thread(*window, [s, key, rect, radius, raw_props] {
                update_swiper(*s, key, rect, radius, raw_props);
            });
        return;
    }
    std::optional<NativeProps> props;
    if (raw_props) props = parse_native_props(*raw_props);
    // A cornerRadius beside the props is the fallback for one inside them. With radius 8 and no
    // props at all, the update becomes a NativeProps in which only corner_radius is set.
    if (radius) {
        if (!props) props = NativeProps{};
        if (!props->corner_radius) props->corner_radius = radius;
    }
    std::optional<ws::Hwnd> window;
    {
        // The rect is stored and the window read in one locked step, so both belong to the same
        // registered component. The registry has the new rect before the window task is handed
        // over.
        std::lock_guard lock(s->components.mutex);
        auto it = s->components.value.find(key);
        if (it != s->components.value.end()) {
            if (rect) it->second.rect = *rect;
            window = it->second.host_window;
        }
    }
    if (window) {
        run_on_window_thread(*window, [s, rect, props = std::move(props), key] { update_component(*s, rect, props, key); });
        return;
    }
    // Nothing is mounted under this key: the rect is kept, the latest replacing an earlier one,
    // while the props of this update are let go.
    if (rect) {
        std::lock_guard lock(s->stashed_rects.mutex);
        s->stashed_rects.value[key] = *rect;
    }
    orvane::log::debug(kComponentsLog, "component.update for unmounted component {}; stashed rect", id);
}

void apply_unmount(const StatePtr& s, const std::string& key) {
    {
        // The mark goes even when nothing is mounted, since apply_ready may have set it ahead of a
        // mount.
        std::lock_guard lock(s->ready_keys.mutex);
        s->ready_keys.value.erase(key);
    }
    if (auto window = component_window(*s, key))
        run_on_window_thread(*window, [s, key] { unmount_component(*s, key); });
}

void apply_ready(const StatePtr& s, const std::string& key) {
    {
        // Recorded whether or not the component is mounted, so a ready message that comes ahead of
        // the mount leaves its mark.
        std::lock_guard lock(s->ready_keys.mutex);
        s->ready_keys.value.insert(key);
    }
    std::deque<PendingComponentEvent> held;
    {
        std::lock_guard lock(s->components.mutex);
        auto it = s->components.value.find(key);
        if (it == s->components.value.end()) return;
        // The flag and the swap share one lock, so code that also takes this lock cannot add an
        // event in between and leave it stranded in pending. The held events then go out unlocked,
        // in the order they were stored.
        it->second.ready = true;
        held.swap(it->second.pending);
    }
    for (auto& e : held) emit_component_event(*s, key, std::move(e.name), std::move(e.detail));
}

void apply_focus(const StatePtr& s, const std::string& key, bool focus) {
    ws::Hwnd window, inner;
    {
        std::lock_guard lock(s->components.mutex);
        auto it = s->components.value.find(key);
        if (it == s->components.value.end()) return;
        window = it->second.host_window, inner = it->second.inner;
    }
    // With no inner control to hand focus to, the request is dropped and not kept for later.
    if (inner == ws::Hwnd::Null) return;
    run_on_window_thread(window, [inner, window, focus] { hand_focus(inner, window, focus); });
}

void apply_scroll(const StatePtr& s, const std::string& webtag, double x, double y) {
    {
        std::lock_guard lock(s->page_entries.mutex);
        auto it = s->page_entries.value.find(webtag);
        if (it == s->page_entries.value.end()) return;
        // A NaN differs from everything, itself included.
        if (!(x != it->second.scroll_x || y != it->second.scroll_y)) return;
        it->second.scroll_x = x, it->second.scroll_y = y;
    }
    // page_window locks page_entries itself, which is why the block above closes before this call.
    if (auto window = page_window(*s, webtag))
        run_on_window_thread(*window, [s, webtag] { relayout_page_components(*s, webtag); });
}

void apply_visibility(const StatePtr& s, const std::string& webtag, bool visible) {
    for (auto& [key, window] : page_components(*s, webtag))
        run_on_window_thread(window, [s, key, visible] { set_component_visible(*s, key, visible); });
}

// The calling thread parses a message and wraps the work in a request; queue_page_request keeps
// the requests of one page in order, and these then move their window work to the thread of the
// window concerned. Requests capture state_ and not the Router, so a queued one can outlive this
// object. Order is kept within a page and not between pages.
class Router final : public NativeComponentHost {
public:
    // `services` must not be null: it is dereferenced for each message that parses.
    explicit Router(std::shared_ptr<ComponentServices> services) : state_(std::make_shared<HostState>()) {
        state_->services = std::move(services);
    }

    void handle_component_message(const NativeComponentPage& page, std::string_view text) override {
        json message = json::parse(text, nullptr, false);
        if (message.is_discarded()) {
            // The parser's own message, without exceptions: parse again to read it.
            std::string why = "syntax error";
            try {
                [[maybe_unused]] const json again = json::parse(text);
            } catch (const json::exception& e) {
                why = e.what();
            }
            orvane::log::warn(kComponentsLog, "invalid native-component message: {}", why);
            return;
        }
        const auto geometry = state_->services->page_geometry(page.webtag);
        // contains is asked first because operator[] on this non-const json would add a missing
        // key as null.
        const json* action = message.is_object() && message.contains("action") ? &message["action"] : nullptr;
        if (!action || !action->is_string()) {
            orvane::log::debug(kComponentsLog, "native-component message without action; ignoring");
            return;
        }
        // Comes before the dispatch, as mount and the other handlers find the page's window
        // through the entry written here. With no geometry, an earlier entry stays in use.
        if (geometry) record_page(page.webtag, *geometry);
        const auto& name = action->get_ref<const std::string&>();
        if (name == "component.mount") mount(page, message);
        else if (name == "component.update") update(page, message);
        else if (name == "component.unmount") for_component(page, message, apply_unmount);
        else if (name == "component.ready") for_component(page, message, apply_ready);
        else if (name == "component.command") command(page, message);
        else if (name == "component.focus") focus(page, message, true);
        else if (name == "component.blur") focus(page, message, false);
        else if (name == "page.scroll") scroll(page, message);
        else orvane::log::debug(kComponentsLog, "unsupported native-component action '{}'; ignoring", name);
    }

    void dispose_page_components(std::string_view webtag_view) override {
        const std::string webtag(webtag_view);
        // Read before the entry is erased, since page_window would find nothing afterwards and the
        // unmounts need a window to queue on.
        const auto window = page_window(*state_, webtag);
        {
            std::lock_guard lock(state_->page_entries.mutex);
            state_->page_entries.value.erase(webtag);
        }
        {
            std::lock_guard lock(state_->ready_keys.mutex);
            std::erase_if(state_->ready_keys.value, [&](const std::string& k) { return key_belongs_to(k, webtag); });
        }
        {
            std::lock_guard lock(state_->stashed_rects.mutex);
            std::erase_if(state_->stashed_rects.value, [&](const auto& e) { return key_belongs_to(e.first, webtag); });
        }
        // What the page asked for and is still waiting is for a page that is
        // gone; the unmounts queue behind a request already running, so a
        // mount in progress is undone too.
        std::deque<ws::Task> dropped;
        {
            std::lock_guard lock(state_->requests.mutex);
            // Empties the queue but keeps the lane: if a drain is running or posted, the unmount
            // request below joins it. Removing the lane would let the unmounts start a drain of
            // their own while a mount is still in progress.
            if (auto it = state_->requests.value.find(webtag); it != state_->requests.value.end())
                dropped.swap(it->second.queue);
        }
        dropped.clear();
        // False means that the post failed and the queued unmount was destroyed with its lane, so
        // doing the work directly does not do it twice.
        if (!queue_page_request(state_, webtag, window, [s = state_, webtag] { unmount_page_components(s, webtag); }))
            unmount_page_components(state_, webtag);
        std::lock_guard lock(state_->lanes.mutex);
        state_->lanes.value.erase(webtag);
    }

    void set_page_components_visible(std::string_view webtag_view, bool visible) override {
        const std::string webtag(webtag_view);
        queue_page_request(state_, webtag, page_window(*state_, webtag),
                           [s = state_, webtag, visible] { apply_visibility(s, webtag, visible); });
    }

    const std::shared_ptr<HostState>& state() const { return state_; }

private:
    void record_page(const std::string& webtag, const PageGeometry& g) {
        std::lock_guard lock(state_->page_entries.mutex);
        auto& e = state_->page_entries.value[webtag];  // a new entry starts unscrolled
        // Geometry is overwritten while scroll_x and scroll_y stay, because they come from
        // page.scroll messages.
        e.window = g.window;
        e.scale = g.scale;
        e.left = g.rect.left, e.top = g.rect.top;
        // An inverted rect counts as empty: left 100 and right 40 give width 0, not -60.
        e.width = std::max(0, g.rect.right - g.rect.left);
        e.height = std::max(0, g.rect.bottom - g.rect.top);
    }

    void mount(const NativeComponentPage& page, const json& m) {
        const auto id = read_component_id(m);
        if (!id) return;
        const auto type = m.contains("type") && m["type"].is_string() ? std::optional(m["type"].get<std::string>())
                                                                     : std::nullopt;
        if (!type) return;
        if (*type == "input.native" || *type == "textarea.native" || *type == "video.native") {
            const auto rect = m.contains("rect") ? parse_rect(m["rect"]) : std::nullopt;
            if (!rect) {
                orvane::log::warn(kComponentsLog, "component.mount without rect for {}; ignoring", *id);
                return;
            }
            // Missing props are passed as JSON null, which parse_native_props reads as every field
            // absent.
            NativeProps props = parse_native_props(m.contains("props") ? m["props"] : json());
            // The cornerRadius inside the props wins over the one beside them.
            if (!props.corner_radius) props.corner_radius = corner_radius_member(m);
            const auto window = page_window(*state_, page.webtag);
            if (!window) {
                orvane::log::warn(kComponentsLog, "no webview window for page {}; dropping mount of {}", page.webtag, *id);
                return;
            }
            TextMount mount{std::move(props), page, *id, *window, *rect, *type == "textarea.native"};
            const bool video = *type == "video.native";
            // The page window serves twice: it selects where the lane drains and it receives the
            // mount. The lambdas are mutable so that the mount can be moved along, which makes
            // each of them good for one run.
            queue_page_request(state_, page.webtag, window,
                               [s = state_, mount = std::move(mount), video, window = *window]() mutable {
                                   run_on_window_thread(window, [s, mount = std::move(mount), video]() mutable {
                                       if (video) mount_video_component(s, std::move(mount));
                                       else mount_text_component(s, std::move(mount));
                                   });
                               });
            return;
        }
        if (*type == "media-swiper.native") {
            mount_media_swiper(page, m, *id);
            return;
        }
        orvane::log::info(kComponentsLog, "native component type '{}' is not supported on Linux yet; ignoring", *type);
    }

    void mount_media_swiper(const NativeComponentPage& page, const json& m, const std::string& id) {
        const auto rect = m.contains("rect") ? parse_rect(m["rect"]) : std::nullopt;
        if (!rect) {
            orvane::log::warn(kComponentsLog, "media-swiper mount without rect for {}; ignoring", id);
            return;
        }
        // The defaults are the base, so keys the page leaves out still end with a value.
        // parse_swiper_props does not read cornerRadius; the radius comes from the message itself
        // and travels beside the props.
        SwiperProps props = parse_swiper_props(m.contains("props") ? m["props"] : json(), swiper_defaults());
        const auto window = page_window(*state_, page.webtag);
        if (!window) {
            orvane::log::warn(kComponentsLog, "no webview window for page {}; dropping mount of {}", page.webtag, id);
            return;
        }
        SwiperMount mount{std::move(props), corner_radius_member(m), page, id, *window, *rect};
        queue_page_request(state_, page.webtag, window,
                           [s = state_, mount = std::move(mount), window = *window]() mutable {
                               run_on_window_thread(window, [s, mount = std::move(mount)]() mutable {
                                   mount_swiper(s, std::move(mount));
                               });
                           });
    }

    // Whether the component is a swiper, and so how its props read, is known
    // only once the requests before this one ran.
    void update(const NativeComponentPage& page, const json& m) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        const auto rect = m.contains("rect") ? parse_rect(m["rect"]) : std::nullopt;
        std::optional<json> props;
        // Copied because the message is gone once the handler returns. Absent props stay none, and
        // apply_update then skips parsing altogether.
        if (m.contains("props")) props = m["props"];
        queue_page_request(state_, page.webtag, request_window(*state_, page.webtag, key),
                           [s = state_, key, id = *id, rect, props = std::move(props), radius = corner_radius_member(m)] {
                               apply_update(s, key, id, rect, props, radius);
                           });
    }

    // Serves the actions that need only a key. The component itself is looked up by `apply` when
    // its turn comes, so a message for an id that is not mounted yet is still accepted.
    void for_component(const NativeComponentPage& page, const json& m, void (*apply)(const StatePtr&, const std::string&)) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        queue_page_request(state_, page.webtag, request_window(*state_, page.webtag, key),
                           [s = state_, key, apply] { apply(s, key); });
    }

    void command(const NativeComponentPage& page, const json& m) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        std::string name = m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : std::string();
        std::optional<json> params;
        if (m.contains("params")) params = m["params"];
        queue_page_request(state_, page.webtag, request_window(*state_, page.webtag, key),
                           [s = state_, key, name = std::move(name), params = std::move(params)] {
                               // Looked up at run time, because requests ahead of this one may
                               // have mounted or removed the component since it was queued.
                               const auto window = component_window(*s, key);
                               if (!window) return;
                               // Only the swiper acts on commands; the handler ignores other kinds.
                               run_on_window_thread(*window, [s, key, name, params] { swiper_command(*s, key, name, params); });
                           });
    }

    void focus(const NativeComponentPage& page, const json& m, bool focus) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        queue_page_request(state_, page.webtag, request_window(*state_, page.webtag, key),
                           [s = state_, key, focus] { apply_focus(s, key, focus); });
    }

    void scroll(const NativeComponentPage& page, const json& m) {
        // An axis that is missing or not a number reads as 0, not as the last position: {"y": 120}
        // scrolls to x 0, y 120.
        auto number = [&](const char* name) {
            return m.contains(name) && m[name].is_number() ? m[name].get<double>() : 0.0;
        };
        queue_page_request(state_, page.webtag, page_window(*state_, page.webtag),
                           [s = state_, webtag = page.webtag, x = number("x"), y = number("y")] {
                               apply_scroll(s, webtag, x, y);
                           });
    }

    std::shared_ptr<HostState> state_;
};

}  // namespace router_impl

using namespace router_impl;

std::string component_key(std::string_view webtag, std::string_view id) {
    std::string key;
    key.reserve(webtag.size() + 1 + id.size());
    key.append(webtag).push_back(kKeySeparator);
    key.append(id);
    return key;
}

// The size test keeps the index in range. For webtag "p1", a key of page "p10" passes the prefix
// test but holds '0' at index 2 and not the separator, so it is refused.
bool key_belongs_to(std::string_view key, std::string_view webtag) {
    return key.size() > webtag.size() && key.starts_with(webtag) && key[webtag.size()] == kKeySeparator;
}

// Puts `request` at the end of the page's lane and starts a drain if there is none. The result is
// false only when a drain had to be posted and the post failed; the request is then destroyed
// without having run, and the caller must do any work that cannot be skipped.
bool queue_page_request(const StatePtr& state, const std::string& webtag, std::optional<ws::Hwnd> window,
                        ws::Task request) {
    bool start = false;
    {
        std::lock_guard lock(state->requests.mutex);
        if (auto it = state->requests.value.find(webtag); it != state->requests.value.end()) {
            // An existing lane already has its drain, so appending is enough, even when `window`
            // is none.
            it->second.queue.push_back(std::move(request));
            return true;
        }
        if (window) {
            auto& lane = state->requests.value[webtag];
            lane.window = *window;
            lane.queue.push_back(std::move(request));
            start = true;
        }
    }
    // No lane and no window: nothing is waiting that this could overtake, so it runs at once on
    // the calling thread, with the lock released because requests take locks of their own.
    if (!start) {
        request();
        return true;
    }
    const auto owner = ws::window_thread(*window);
    // On the window's own thread the new lane is drained right here, without a post.
    if (owner != ws::ThreadId::None && owner == ws::current_thread_id()) {
        drain_page_requests(state, webtag);
        return true;
    }
    // A failed post destroys the ticket unrun, which drops the lane.
    return ws::post_task(*window, [ticket = std::make_unique<DrainTicket>(state, webtag)] { ticket->run(); });
}

std::shared_ptr<NativeComponentHost> make_native_component_host(std::shared_ptr<ComponentServices> services) {
    return std::make_shared<Router>(std::move(services));
}

// Null for an implementation of the interface other than Router.
std::shared_ptr<HostState> host_state_of(const NativeComponentHost& host) {
    const auto* router = dynamic_cast<const Router*>(&host);
    return router ? router->state() : nullptr;
}

bool install_native_component_host(std::shared_ptr<NativeComponentHost> host) {
    if (installed_hosts()->set_once(&InstalledHosts::native_component_host, std::move(host))) return true;
    orvane::log::warn(kComponentsLog, "a native-component host was already registered; Windows manager inactive");
    return false;
}

std::shared_ptr<NativeComponentHost> installed_native_component_host() {
    return installed_hosts()->get(&InstalledHosts::native_component_host);
}

// Gives the payload text only when the marker is the JSON value true; the number 1 or the text
// "true" does not match. Invalid JSON parses to a discarded value, which is not an object and so
// gives none.
std::optional<std::string> native_component_payload(std::string_view web_message) {
    const json envelope = json::parse(web_message, nullptr, false);
    if (!envelope.is_object()) return std::nullopt;
    const auto marker = envelope.find("__orvane_native_component__");
    const auto payload = envelope.find("payload");
    if (marker == envelope.end() || *marker != true || payload == envelope.end() || !payload->is_string())
        return std::nullopt;
    return payload->get<std::string>();
}

}  // namespace orvane::windows::components
