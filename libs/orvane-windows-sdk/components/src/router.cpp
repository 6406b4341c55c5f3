// The router: parses each native-component message, keeps the page and
// component registries and sends the window work to the host window's thread.
#include "host_state.h"
#include "props_reader.h"
#include "swiper.h"
#include "video_component.h"

#include <orvane/base/hook_slot.h>
#include <orvane/log/logging.h>

#include <cmath>

namespace orvane::windows::components {
namespace router_impl {

using nlohmann::json;

constexpr char kKeySeparator = '\x01';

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

class Router final : public NativeComponentHost {
public:
    explicit Router(std::shared_ptr<ComponentServices> services) : state_(std::make_shared<HostState>()) {
        state_->services = std::move(services);
    }

    void handle_component_message(const NativeComponentPage& page, std::string_view text) override {
        json message = json::parse(text, nullptr, false);
        if (message.is_discarded()) {
            // The parser's own message, without exceptions: parse again to read it.
            std::string why = "syntax error";
            try {
                (void)json::parse(text);
            } catch (const json::exception& e) {
                why = e.what();
            }
            orvane::log::warn(kComponentsLog, "invalid native-component message: {}", why);
            return;
        }
        const auto geometry = state_->services->page_geometry(page.webtag);
        const json* action = message.is_object() && message.contains("action") ? &message["action"] : nullptr;
        if (!action || !action->is_string()) {
            orvane::log::debug(kComponentsLog, "native-component message without action; ignoring");
            return;
        }
        if (geometry) record_page(page.webtag, *geometry);
        const auto& name = action->get_ref<const std::string&>();
        if (name == "component.mount") mount(page, message);
        else if (name == "component.update") update(page, message);
        else if (name == "component.unmount") unmount(page, message);
        else if (name == "component.ready") ready(page, message);
        else if (name == "component.command") command(page, message);
        else if (name == "component.focus") focus(page, message, true);
        else if (name == "component.blur") focus(page, message, false);
        else if (name == "page.scroll") scroll(page, message);
        else orvane::log::debug(kComponentsLog, "unsupported native-component action '{}'; ignoring", name);
    }

    void dispose_page_components(std::string_view webtag_view) override {
        const std::string webtag(webtag_view);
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
        std::vector<std::pair<std::string, ws::Hwnd>> mounted;
        {
            std::lock_guard lock(state_->components.mutex);
            for (const auto& [key, c] : state_->components.value)
                if (key_belongs_to(key, webtag)) mounted.emplace_back(key, c.host_window);
        }
        for (auto& [key, window] : mounted) {
            const bool posted = ws::is_window(window) &&
                                run_on_window_thread(window, [s = state_, key] { unmount_component(*s, key); });
            if (!posted) forget_component(*state_, key);
        }
        std::lock_guard lock(state_->lanes.mutex);
        state_->lanes.value.erase(webtag);
    }

    void set_page_components_visible(std::string_view webtag, bool visible) override {
        std::vector<std::pair<std::string, ws::Hwnd>> mounted;
        {
            std::lock_guard lock(state_->components.mutex);
            for (const auto& [key, c] : state_->components.value)
                if (key_belongs_to(key, webtag)) mounted.emplace_back(key, c.host_window);
        }
        for (auto& [key, window] : mounted)
            run_on_window_thread(window, [s = state_, key, visible] { set_component_visible(*s, key, visible); });
    }

    const std::shared_ptr<HostState>& state() const { return state_; }

private:
    void record_page(const std::string& webtag, const PageGeometry& g) {
        std::lock_guard lock(state_->page_entries.mutex);
        auto& e = state_->page_entries.value[webtag];  // a new entry starts unscrolled
        e.window = g.window;
        e.scale = g.scale;
        e.left = g.rect.left, e.top = g.rect.top;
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
            NativeProps props = parse_native_props(m.contains("props") ? m["props"] : json());
            if (!props.corner_radius) props.corner_radius = corner_radius_member(m);
            const auto window = page_window(*state_, page.webtag);
            if (!window) {
                orvane::log::warn(kComponentsLog, "no webview window for page {}; dropping mount of {}", page.webtag, *id);
                return;
            }
            TextMount mount{std::move(props), page, *id, *window, *rect, *type == "textarea.native"};
            const bool video = *type == "video.native";
            run_on_window_thread(*window, [s = state_, mount = std::move(mount), video]() mutable {
                if (video) mount_video_component(s, std::move(mount));
                else mount_text_component(s, std::move(mount));
            });
            return;
        }
        if (*type == "media-swiper.native") {
            mount_media_swiper(page, m, *id);
            return;
        }
        orvane::log::info(kComponentsLog, "native component type '{}' is not supported on Windows yet; ignoring", *type);
    }

    void mount_media_swiper(const NativeComponentPage& page, const json& m, const std::string& id) {
        const auto rect = m.contains("rect") ? parse_rect(m["rect"]) : std::nullopt;
        if (!rect) {
            orvane::log::warn(kComponentsLog, "media-swiper mount without rect for {}; ignoring", id);
            return;
        }
        SwiperProps props = parse_swiper_props(m.contains("props") ? m["props"] : json(), swiper_defaults());
        const auto window = page_window(*state_, page.webtag);
        if (!window) {
            orvane::log::warn(kComponentsLog, "no webview window for page {}; dropping mount of {}", page.webtag, id);
            return;
        }
        SwiperMount mount{std::move(props), corner_radius_member(m), page, id, *window, *rect};
        run_on_window_thread(*window, [s = state_, mount = std::move(mount)]() mutable {
            mount_swiper(s, std::move(mount));
        });
    }

    void update(const NativeComponentPage& page, const json& m) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        const auto rect = m.contains("rect") ? parse_rect(m["rect"]) : std::nullopt;
        if (is_swiper(*state_, key)) {
            std::optional<json> props;
            if (m.contains("props")) props = m["props"];
            if (auto window = component_window(*state_, key))
                run_on_window_thread(*window, [s = state_, key, rect, radius = corner_radius_member(m),
                                               props = std::move(props)] {
                    update_swiper(*s, key, rect, radius, props);
                });
            return;
        }
        std::optional<NativeProps> props;
        if (m.contains("props")) props = parse_native_props(m["props"]);
        if (const auto radius = corner_radius_member(m)) {
            if (!props) props = NativeProps{};
            if (!props->corner_radius) props->corner_radius = radius;
        }
        std::optional<ws::Hwnd> window;
        {
            std::lock_guard lock(state_->components.mutex);
            auto it = state_->components.value.find(key);
            if (it != state_->components.value.end()) {
                if (rect) it->second.rect = *rect;
                window = it->second.host_window;
            }
        }
        if (window) {
            run_on_window_thread(*window, [s = state_, rect, props = std::move(props), key] {
                update_component(*s, rect, props, key);
            });
            return;
        }
        if (rect) {
            std::lock_guard lock(state_->stashed_rects.mutex);
            state_->stashed_rects.value[key] = *rect;
        }
        orvane::log::debug(kComponentsLog, "component.update for unmounted component {}; stashed rect", *id);
    }

    void unmount(const NativeComponentPage& page, const json& m) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        {
            std::lock_guard lock(state_->ready_keys.mutex);
            state_->ready_keys.value.erase(key);
        }
        if (auto window = component_window(*state_, key))
            run_on_window_thread(*window, [s = state_, key] { unmount_component(*s, key); });
    }

    void ready(const NativeComponentPage& page, const json& m) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        {
            std::lock_guard lock(state_->ready_keys.mutex);
            state_->ready_keys.value.insert(key);
        }
        std::deque<PendingComponentEvent> held;
        {
            std::lock_guard lock(state_->components.mutex);
            auto it = state_->components.value.find(key);
            if (it == state_->components.value.end()) return;
            it->second.ready = true;
            held.swap(it->second.pending);
        }
        for (auto& e : held) emit_component_event(*state_, key, std::move(e.name), std::move(e.detail));
    }

    void command(const NativeComponentPage& page, const json& m) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        const auto window = component_window(*state_, key);
        if (!window) return;
        std::string name = m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : std::string();
        std::optional<json> params;
        if (m.contains("params")) params = m["params"];
        // Only the swiper acts on commands; the handler ignores other kinds.
        run_on_window_thread(*window, [s = state_, key, name = std::move(name), params = std::move(params)] {
            swiper_command(*s, key, name, params);
        });
    }

    void focus(const NativeComponentPage& page, const json& m, bool focus) {
        const auto id = read_component_id(m);
        if (!id) return;
        const std::string key = component_key(page.webtag, *id);
        ws::Hwnd window, inner;
        {
            std::lock_guard lock(state_->components.mutex);
            auto it = state_->components.value.find(key);
            if (it == state_->components.value.end()) return;
            window = it->second.host_window, inner = it->second.inner;
        }
        if (inner == ws::Hwnd::Null) return;
        run_on_window_thread(window, [inner, window, focus] { hand_focus(inner, window, focus); });
    }

    void scroll(const NativeComponentPage& page, const json& m) {
        auto number = [&](const char* name) {
            return m.contains(name) && m[name].is_number() ? m[name].get<double>() : 0.0;
        };
        const double x = number("x"), y = number("y");
        {
            std::lock_guard lock(state_->page_entries.mutex);
            auto it = state_->page_entries.value.find(page.webtag);
            if (it == state_->page_entries.value.end()) return;
            // A NaN differs from everything, itself included.
            if (!(x != it->second.scroll_x || y != it->second.scroll_y)) return;
            it->second.scroll_x = x, it->second.scroll_y = y;
        }
        if (auto window = page_window(*state_, page.webtag))
            run_on_window_thread(*window, [s = state_, webtag = page.webtag] { relayout_page_components(*s, webtag); });
    }

    std::shared_ptr<HostState> state_;
};

orvane::base::HookSlot<NativeComponentHost>& host_slot() {
    static auto* slot = new orvane::base::HookSlot<NativeComponentHost>;
    return *slot;
}

}  // namespace router_impl

using namespace router_impl;

std::string component_key(std::string_view webtag, std::string_view id) {
    std::string key;
    key.reserve(webtag.size() + 1 + id.size());
    key.append(webtag).push_back(kKeySeparator);
    key.append(id);
    return key;
}

bool key_belongs_to(std::string_view key, std::string_view webtag) {
    return key.size() > webtag.size() && key.starts_with(webtag) && key[webtag.size()] == kKeySeparator;
}

std::shared_ptr<NativeComponentHost> make_native_component_host(std::shared_ptr<ComponentServices> services) {
    return std::make_shared<Router>(std::move(services));
}

std::shared_ptr<HostState> host_state_of(const NativeComponentHost& host) {
    const auto* router = dynamic_cast<const Router*>(&host);
    return router ? router->state() : nullptr;
}

bool install_native_component_host(std::shared_ptr<NativeComponentHost> host) {
    if (host_slot().install_if_empty(std::move(host))) return true;
    orvane::log::warn(kComponentsLog, "a native-component host was already registered; Windows manager inactive");
    return false;
}

std::shared_ptr<NativeComponentHost> installed_native_component_host() { return host_slot().get(); }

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
