// Text input and text area: edit controls in component containers, their props,
// their keys and the "input", "confirm", "focus" and "blur" events.
#include "host_state.h"
#include "video_component.h"

#include <orvane/log/logging.h>

#include <ostrel/winsys/edit.h>

#include <cmath>

namespace orvane::windows::components {
namespace text_impl {

using nlohmann::ordered_json;

// Kept in the edit control's user data from creation until it is destroyed.
struct TextFieldLink {
    std::string key;
    ws::WindowProc previous;
    bool multiline = false;
    std::weak_ptr<HostState> state;
};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::string current_text(ws::Hwnd edit) { return from_edit_text(ws::window_text(edit)); }

ws::Color colour_of(std::uint32_t word) {
    return {std::uint8_t(word & 0xFF), std::uint8_t((word >> 8) & 0xFF), std::uint8_t((word >> 16) & 0xFF), 255};
}

std::int32_t round_saturated(double v) { return to_device(v, 1.0); }

ws::LResult text_field_proc(ws::Hwnd edit, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    auto* link = reinterpret_cast<TextFieldLink*>(ws::user_data(edit));
    if (!link) return ws::def_window_proc(edit, msg, w, l);
    if (msg == ws::WM_NCDESTROY) {
        std::unique_ptr<TextFieldLink> owned(link);
        ws::set_user_data(edit, 0);
        (void)ws::set_window_proc(edit, owned->previous);
        if (auto state = owned->state.lock()) {
            std::lock_guard lock(state->control_keys.mutex);
            state->control_keys.value.erase(std::uintptr_t(edit));
        }
        return ws::call_window_proc(owned->previous, edit, msg, w, l);
    }
    if (msg == ws::WM_KEYDOWN && w == ws::VK_RETURN) {
        const bool ctrl = ws::key_state(ws::VK_CONTROL) < 0;
        if (!link->multiline || ctrl) {
            if (auto state = link->state.lock())
                emit_component_event(*state, link->key, "confirm", ordered_json{{"value", current_text(edit)}});
        }
        if (!link->multiline) return 0;
    }
    if (msg == ws::WM_CHAR && w == 13 && !link->multiline) return 0;
    return ws::call_window_proc(link->previous, edit, msg, w, l);
}

}  // namespace text_impl

using namespace text_impl;

std::string to_edit_text(std::string_view text) {
    std::string s(text);
    replace_all(s, "\r\n", "\n");
    replace_all(s, "\n", "\r\n");
    return s;
}

std::string from_edit_text(std::string_view text) {
    std::string s(text);
    replace_all(s, "\r\n", "\n");
    return s;
}

ws::Rect text_control_bounds(bool multiline, double font_size, double scale, std::int32_t width, std::int32_t height) {
    const std::int32_t pad_x = to_device(8, scale);
    const std::int32_t inner_width = width - 2 * pad_x < 9 ? 8 : width - 2 * pad_x;
    if (multiline) {
        const std::int32_t pad_y = to_device(6, scale);
        const std::int32_t inner_height = height - 2 * pad_y < 9 ? 8 : height - 2 * pad_y;
        return ws::Rect::from_xywh(pad_x, pad_y, inner_width, inner_height);
    }
    const std::int32_t font = to_device(font_size, scale);
    const std::int32_t line = round_saturated(font * 1.45);
    const std::int32_t upper = height >= 9 ? height : 8;
    const std::int32_t inner_height = std::clamp(line, 8, upper);
    const std::int32_t y = std::max((height - inner_height) / 2, 0);
    return ws::Rect::from_xywh(pad_x, y, inner_width, inner_height);
}

ws::Hwnd begin_mount(const StatePtr& state, const std::string& key, TextMount& m) {
    bool exists;
    {
        std::lock_guard lock(state->components.mutex);
        exists = state->components.value.contains(key);
    }
    if (exists) unmount_component(*state, key);
    if (!ws::is_window(m.host_window)) return ws::Hwnd::Null;
    {
        std::lock_guard lock(state->stashed_rects.mutex);
        auto it = state->stashed_rects.value.find(key);
        if (it != state->stashed_rects.value.end()) {
            m.rect = it->second;
            state->stashed_rects.value.erase(it);
        }
    }
    return create_component_container(state, m.host_window, m.id);
}

void mount_text_component(const StatePtr& state, TextMount m) {
    const std::string key = component_key(m.page.webtag, m.id);
    const ws::Hwnd container = begin_mount(state, key, m);
    if (container == ws::Hwnd::Null) return;

    (void)ws::register_edit_class();
    ws::CreateParams p;
    p.class_name = std::string(ws::kEditClass);
    p.title = to_edit_text(m.props.value.value_or(""));
    p.style = ws::WS_CHILD | ws::WS_VISIBLE | ws::WS_CLIPSIBLINGS |
              (m.multiline ? ws::ES_MULTILINE | ws::ES_AUTOVSCROLL | ws::ES_WANTRETURN : ws::ES_AUTOHSCROLL);
    if (m.props.password.value_or(false)) p.style |= ws::ES_PASSWORD;
    p.x = 0, p.y = 0, p.width = 16, p.height = 16;
    p.parent = container;
    auto edit = ws::create_window(p);
    if (!edit) {
        orvane::log::warn(kTextLog, "failed to create native-component EDIT for {}", m.id);
        (void)ws::destroy_window(container);
        return;
    }
    auto previous = ws::set_window_proc(*edit, text_field_proc);
    ws::set_user_data(*edit, std::uintptr_t(new TextFieldLink{key, previous.value_or(nullptr), m.multiline, state}));

    NativeComponent c;
    c.page = m.page;
    c.id = m.id;
    c.text = m.props.value.value_or("");
    c.host_window = m.host_window;
    c.container = container;
    c.inner = *edit;
    c.rect = m.rect;
    c.multiline = m.multiline;
    register_component(*state, key, std::move(c));
    apply_text_props(*state, key, m.props);
    layout_component(*state, key);
    orvane::log::info(kTextLog, "native text field '{}' mounted", m.id);
}

void apply_text_props(HostState& state, const std::string& key, const NativeProps& update) {
    ws::Hwnd edit, container, host;
    bool first, font_changed, colour_changed, placeholder_changed, multiline;
    std::optional<bool> focus_request;
    NativeProps merged;
    std::string webtag;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end()) return;
        auto& c = it->second;
        const auto& old = c.props;
        font_changed = update.font_size && old.font_size != update.font_size;
        colour_changed = update.text_color && old.text_color != update.text_color;
        placeholder_changed = update.placeholder && old.placeholder != update.placeholder;
        if (update.focus && update.focus != old.focus) focus_request = update.focus;
        c.props.merge(update);
        merged = c.props;
        first = c.font == nullptr;
        edit = c.inner, container = c.container, host = c.host_window, multiline = c.multiline;
        webtag = c.page.webtag;
    }
    if (font_changed || first) {
        const double scale = page_scale(state, webtag);
        auto font = std::make_shared<ws::Font>();
        font->size_px = round_saturated(scale * merged.font_size.value_or(14.0));
        ws::send_message(edit, ws::WM_SETFONT, ws::WParam(font.get()), 1);
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it != state.components.value.end()) it->second.font = std::move(font);
    }
    if ((placeholder_changed || first) && !multiline && merged.placeholder)
        ws::send_message(edit, ws::EM_SETCUEBANNER, 1, ws::LParam(merged.placeholder->c_str()));
    if (update.max_length) ws::send_message(edit, ws::EM_LIMITTEXT, *update.max_length, 0);
    if (first) ws::enable_window(edit, !merged.disabled.value_or(false));
    else if (update.disabled) ws::enable_window(edit, !*update.disabled);
    if (update.value && current_text(edit) != *update.value) {
        {
            std::lock_guard lock(state.control_keys.mutex);
            state.control_keys.value.insert(std::uintptr_t(edit));
        }
        const std::string shown = to_edit_text(*update.value);
        ws::send_message(edit, ws::WM_SETTEXT, 0, ws::LParam(shown.c_str()));
        const auto n = ws::utf8_to_utf16(shown).size();
        ws::send_message(edit, ws::EM_SETSEL, n, ws::LParam(n));
        {
            std::lock_guard lock(state.control_keys.mutex);
            state.control_keys.value.erase(std::uintptr_t(edit));
        }
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it != state.components.value.end()) it->second.text = *update.value;
    }
    if (colour_changed) ws::invalidate_rect(container, std::nullopt, true);
    if (first) {
        if (merged.focus.value_or(false)) ws::set_focus(edit);
    } else if (focus_request) {
        hand_focus(edit, host, *focus_request);
    }
}

void update_component(HostState& state, std::optional<ComponentRect> rect, std::optional<NativeProps> props,
                      const std::string& key) {
    bool video;
    {
        std::lock_guard lock(state.components.mutex);
        auto it = state.components.value.find(key);
        if (it == state.components.value.end()) return;
        if (rect) it->second.rect = *rect;
        video = it->second.video != nullptr;
    }
    if (props) {
        if (video) apply_video_props(state, key, *props);
        else apply_text_props(state, key, *props);
    }
    layout_component(state, key);
}

std::optional<ws::LResult> text_container_message(HostState& state, ws::Hwnd container, std::uint32_t msg,
                                                  ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_COMMAND: {
        const auto code = ws::command_code(w);
        const auto edit = ws::Hwnd(l);
        const auto key = container_key(state, container);
        if (!key) return 0;
        if (code == ws::EN_SETFOCUS || code == ws::EN_KILLFOCUS) {
            {
                std::lock_guard lock(state.components.mutex);
                if (!state.components.value.contains(*key)) return 0;
            }
            emit_component_event(state, *key, code == ws::EN_SETFOCUS ? "focus" : "blur",
                                 ordered_json{{"value", current_text(edit)}});
        } else if (code == ws::EN_CHANGE) {
            std::string text = current_text(edit);
            const auto cursor = ws::selection_end(ws::send_message(edit, ws::EM_GETSEL, 0, 0));
            bool host_setting;
            {
                std::lock_guard lock(state.control_keys.mutex);
                host_setting = state.control_keys.value.contains(std::uintptr_t(edit));
            }
            {
                std::lock_guard lock(state.components.mutex);
                auto it = state.components.value.find(*key);
                if (it == state.components.value.end() || it->second.text == text) return 0;
                it->second.text = text;
            }
            if (!host_setting)
                emit_component_event(state, *key, "input", ordered_json{{"value", std::move(text)}, {"cursor", cursor}});
        }
        return 0;
    }
    case ws::WM_CTLCOLOREDIT:
    case ws::WM_CTLCOLORSTATIC: {
        std::uint32_t colour = 0x111111;
        if (const auto key = container_key(state, container)) {
            std::lock_guard lock(state.components.mutex);
            auto it = state.components.value.find(*key);
            if (it != state.components.value.end()) colour = it->second.props.text_color.value_or(0x111111);
        }
        auto* colours = reinterpret_cast<ws::ControlColors*>(w);
        if (colours) *colours = {colour_of(colour), ws::Color::rgb(0xFFFFFF)};
        return 1;
    }
    case ws::WM_LBUTTONDOWN: {
        const ws::Hwnd child = ws::get_window(container, ws::GW_CHILD);
        if (child != ws::Hwnd::Null) ws::set_focus(child);
        return 0;
    }
    default: return std::nullopt;
    }
}

}  // namespace orvane::windows::components
