// The media swiper: mount and update, slides and dots, layout, paging with
// its animation, autoplay, commands, slide painting and taps.
#include "swiper.h"

#include "props_reader.h"

#include <orvane/log/logging.h>

#include <algorithm>
#include <cmath>

namespace orvane::windows::components {
namespace swiper_impl {

using nlohmann::json;
using nlohmann::ordered_json;

std::int32_t round_i32(double v) { return to_device(v, 1.0); }

ws::Color colour_of_word(std::uint32_t word) {
    return {std::uint8_t(word & 0xFF), std::uint8_t((word >> 8) & 0xFF), std::uint8_t((word >> 16) & 0xFF), 255};
}

// Calls `f(component, swiper)` under the registry lock when `key` holds a swiper.
template <class F>
bool with_swiper(HostState& state, const std::string& key, F&& f) {
    std::lock_guard lock(state.components.mutex);
    auto it = state.components.value.find(key);
    if (it == state.components.value.end() || !it->second.swiper) return false;
    f(it->second, *it->second.swiper);
    return true;
}

ordered_json move_detail(std::size_t index, std::size_t previous, ordered_json item, const std::string& source) {
    ordered_json d;
    d["index"] = index;
    d["previousIndex"] = previous;
    d["item"] = std::move(item);
    d["source"] = source;
    return d;
}

ordered_json end_detail(std::size_t index, ordered_json item, const std::string& source) {
    ordered_json d;
    d["index"] = index;
    d["item"] = std::move(item);
    d["source"] = source;
    return d;
}

// The slide of a slide window: its container's key and its position.
struct SlideAt {
    std::string key;
    std::size_t index = 0;
};

std::optional<SlideAt> locate_swiper_slide(HostState& state, ws::Hwnd slide) {
    const auto key = container_key(state, ws::parent(slide));
    if (!key) return std::nullopt;
    std::optional<SlideAt> found;
    with_swiper(state, *key, [&](NativeComponent&, SwiperState& s) {
        for (std::size_t i = 0; i < s.slides.size(); ++i)
            if (s.slides[i].window == slide) found = SlideAt{*key, i};
    });
    return found;
}

// The drawn rectangle of an iw × ih image in a w × h client area.
ws::RectF fitted(ObjectFit fit, double iw, double ih, double w, double h) {
    double dw = w, dh = h;
    if (fit != ObjectFit::Fill) {
        const double s = fit == ObjectFit::Cover ? std::max(w / iw, h / ih) : std::min(w / iw, h / ih);
        dw = iw * s, dh = ih * s;
    }
    return {double(round_i32((w - dw) / 2)), double(round_i32((h - dh) / 2)), double(round_i32(dw)),
            double(round_i32(dh))};
}

ws::LResult slide_proc(const std::weak_ptr<HostState>& weak, ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w,
                       ws::LParam l) {
    auto state = weak.lock();
    if (!state) return ws::def_window_proc(hwnd, msg, w, l);
    if (msg == ws::WM_PAINT) {
        const auto at = locate_swiper_slide(*state, hwnd);
        std::shared_ptr<const ws::Image> image;
        std::optional<VideoPlayer> player;
        ObjectFit fit = ObjectFit::Cover;
        bool video = true;
        if (at) {
            with_swiper(*state, at->key, [&](NativeComponent&, SwiperState& s) {
                image = s.slides[at->index].image;
                video = s.slides[at->index].video;
                player = s.slides[at->index].player;
                fit = s.props.object_fit;
            });
        }
        if (video && !player) return ws::def_window_proc(hwnd, msg, w, l);
        auto paint = ws::begin_paint(hwnd);
        if (!paint) return 0;
        const ws::Rect client = ws::client_rect(hwnd);
        paint->canvas().fill_rect(ws::RectF::from(client), ws::Color::rgb(0));
        if (player) {
            player->paint(paint->canvas(), client);
            return 0;
        }
        if (image && !client.empty() && image->width > 0 && image->height > 0)
            paint->canvas().draw_image(*image, fitted(fit, image->width, image->height, client.width(), client.height()));
        return 0;
    }
    if (msg == ws::WM_LBUTTONUP) {
        if (const auto at = locate_swiper_slide(*state, hwnd)) {
            std::optional<ordered_json> item;
            with_swiper(*state, at->key, [&](NativeComponent&, SwiperState& s) {
                if (at->index >= s.props.items.size()) return;
                const auto& it = s.props.items[at->index];
                if (it.is_video && it.controls.value_or(s.props.controls)) return;
                item = swiper_item_json(s, at->index);
            });
            if (item) {
                ordered_json d;
                d["index"] = at->index;
                d["item"] = std::move(*item);
                emit_component_event(*state, at->key, "tap", std::move(d));
            }
        }
        return 0;
    }
    return ws::def_window_proc(hwnd, msg, w, l);
}

ws::LResult dot_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_PAINT: {
        auto paint = ws::begin_paint(hwnd);
        if (paint) paint->canvas().clear(colour_of_word(std::uint32_t(ws::user_data(hwnd))));
        return 0;
    }
    // Clicks go through to the slide beneath.
    case ws::WM_NCHITTEST: return ws::HTTRANSPARENT;
    default: return ws::def_window_proc(hwnd, msg, w, l);
    }
}

void register_swiper_classes() {
    if (!ws::class_registered(kSwiperSlideClass))
        (void)ws::register_class({std::string(kSwiperSlideClass), ws::CS_DBLCLKS, ws::def_window_proc,
                                  ws::Color::rgb(0), ws::CursorId::Arrow});
    if (!ws::class_registered(kSwiperDotClass))
        (void)ws::register_class({std::string(kSwiperDotClass), 0, dot_proc, std::nullopt, ws::CursorId::None});
}

ws::Hwnd create_child(std::string_view class_name, ws::Hwnd container, std::uint32_t style, std::int32_t size,
                      std::uint32_t ex_style = 0) {
    ws::CreateParams p;
    p.class_name = std::string(class_name);
    p.style = style;
    p.ex_style = ex_style;
    p.x = 0, p.y = 0, p.width = size, p.height = size;
    p.parent = container;
    return ws::create_window(p).value_or(ws::Hwnd::Null);
}

std::size_t clamp_index(std::uint64_t index, std::size_t count) {
    return count == 0 ? 0 : std::size_t(std::min<std::uint64_t>(index, count - 1));
}

}  // namespace swiper_impl

using namespace swiper_impl;

SwiperProps swiper_defaults() {
    SwiperProps p;
    p.interval_ms = 5000;
    p.animation_ms = 300;
    p.dot_color = rgb_word(102, 102, 102);
    p.active_dot_color = rgb_word(255, 255, 255);
    return p;
}

bool is_swiper(HostState& state, const std::string& key) {
    return with_swiper(state, key, [](NativeComponent&, SwiperState&) {});
}

ordered_json swiper_item_json(const SwiperState& s, std::size_t index) {
    ordered_json item = ordered_json::object();
    if (index >= s.props.items.size()) return item;
    const auto& it = s.props.items[index];
    item["id"] = it.id;
    item["type"] = it.is_video ? "video" : "image";
    item["src"] = it.src;
    if (it.poster) item["poster"] = *it.poster;
    if (it.controls) item["controls"] = *it.controls;
    if (it.muted) item["muted"] = *it.muted;
    return item;
}

void mount_swiper(const StatePtr& state, SwiperMount m) {
    const std::string key = component_key(m.page.webtag, m.id);
    bool exists;
    {
        std::lock_guard lock(state->components.mutex);
        exists = state->components.value.contains(key);
    }
    if (exists) unmount_component(*state, key);
    if (!ws::is_window(m.host_window)) return;
    const ws::Hwnd container = create_component_container(state, m.host_window, m.id);
    if (container == ws::Hwnd::Null) return;

    auto swiper = std::make_shared<SwiperState>();
    const std::size_t count = m.props.items.size();
    swiper->current = clamp_index(m.props.index.value_or(m.props.initial_index), count);
    swiper->display = double(swiper->current);
    swiper->props = std::move(m.props);
    NativeComponent c;
    c.props.corner_radius = m.corner_radius;
    c.swiper = std::move(swiper);
    c.page = std::move(m.page);
    c.id = m.id;
    c.host_window = m.host_window;
    c.container = container;
    c.rect = m.rect;
    register_component(*state, key, std::move(c));
    build_swiper_slides(state, key);
    build_swiper_dots(state, key);
    layout_component(*state, key);
    apply_swiper_playback(*state, key);
    arm_swiper_autoplay(*state, key);
}

void build_swiper_slides(const StatePtr& state, const std::string& key) {
    std::vector<SwiperSlide> old;
    std::vector<bool> videos;
    ws::Hwnd container = ws::Hwnd::Null;
    const bool found = with_swiper(*state, key, [&](NativeComponent& c, SwiperState& s) {
        old.swap(s.slides);
        container = c.container;
        for (const auto& item : s.props.items) videos.push_back(item.is_video);
    });
    if (!found) return;
    for (const auto& slide : old)
        if (slide.window != ws::Hwnd::Null) (void)ws::destroy_window(slide.window);
    register_swiper_classes();
    std::vector<SwiperSlide> slides;
    std::weak_ptr<HostState> weak = state;
    for (const bool video : videos) {
        SwiperSlide slide;
        slide.video = video;
        slide.window = create_child(kSwiperSlideClass, container, ws::WS_CHILD | ws::WS_VISIBLE | ws::WS_CLIPSIBLINGS, 16);
        if (slide.window != ws::Hwnd::Null)
            (void)ws::set_window_proc(slide.window, [weak](ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
                return slide_proc(weak, h, msg, w, l);
            });
        slides.push_back(std::move(slide));
    }
    const bool stored = with_swiper(*state, key, [&](NativeComponent&, SwiperState& s) { s.slides = slides; });
    if (!stored) {
        for (const auto& slide : slides)
            if (slide.window != ws::Hwnd::Null) (void)ws::destroy_window(slide.window);
        return;
    }
    create_swiper_videos(state, key);
    start_swiper_image_loads(state, key);
}

void build_swiper_dots(const StatePtr& state, const std::string& key) {
    std::vector<ws::Hwnd> old;
    std::size_t count = 0;
    ws::Hwnd container = ws::Hwnd::Null;
    const bool found = with_swiper(*state, key, [&](NativeComponent& c, SwiperState& s) {
        old.swap(s.dots);
        count = s.props.items.size();
        container = c.container;
    });
    if (!found) return;
    for (const auto dot : old) (void)ws::destroy_window(dot);
    register_swiper_classes();
    std::vector<ws::Hwnd> dots;
    for (std::size_t i = 0; i < count; ++i) {
        // Transparent to the window system's hit testing, so that the slide beneath gets the click.
        const ws::Hwnd dot =
            create_child(kSwiperDotClass, container, ws::WS_CHILD | ws::WS_CLIPSIBLINGS, 8, ws::WS_EX_TRANSPARENT);
        if (dot != ws::Hwnd::Null) dots.push_back(dot);
    }
    const bool stored = with_swiper(*state, key, [&](NativeComponent&, SwiperState& s) { s.dots = dots; });
    if (!stored)
        for (const auto dot : dots) (void)ws::destroy_window(dot);
}

void layout_swiper(HostState& state, const std::string& key, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return;
    std::vector<ws::Hwnd> slides, dots;
    SwiperProps props;
    double display = 0;
    std::size_t current = 0;
    std::string webtag;
    const bool found = with_swiper(state, key, [&](NativeComponent& c, SwiperState& s) {
        s.width = width, s.height = height;
        for (const auto& slide : s.slides) slides.push_back(slide.window);
        dots = s.dots;
        props = s.props;
        display = s.display;
        current = s.current;
        webtag = c.page.webtag;
    });
    if (!found) return;
    const double scale = page_scale(state, webtag);
    const std::int32_t before = round_i32(props.peek_before * scale), after = round_i32(props.peek_after * scale);
    const std::int32_t axis = props.vertical ? height : width;
    const std::int32_t extent = std::max(1, axis - before - after);
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (slides[i] == ws::Hwnd::Null) continue;
        const double offset = (double(i) - display) * extent;
        const std::int32_t o = std::isnan(offset) ? 0 : round_i32(offset);
        if (props.vertical) (void)ws::move_window(slides[i], 0, before + o, width, extent);
        else (void)ws::move_window(slides[i], before + o, 0, extent, height);
    }
    const bool shown = props.dots && slides.size() >= 2;
    if (!shown) {
        for (const auto dot : dots) ws::show_window(dot, ws::SW_HIDE);
        return;
    }
    std::int32_t d = round_i32(6 * scale);
    if (d < 5) d = 4;
    const std::int32_t gap = round_i32(8 * scale);
    const std::int32_t margin = d + round_i32(12 * scale);
    const auto n = std::int32_t(dots.size());
    const std::int32_t total = n < 2 ? d * n : d * n + gap * (n - 1);
    std::int32_t x = props.vertical ? width - margin : (width - total) / 2;
    std::int32_t y = props.vertical ? (height - total) / 2 : height - margin;
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const ws::Hwnd dot = dots[i];
        (void)ws::move_window(dot, x, y, d, d);
        (void)ws::set_window_region(dot, rounded_region(d + 1, d + 1, (d + 1) / 2));
        ws::set_user_data(dot, i == current ? props.active_dot_color : props.dot_color);
        ws::invalidate_rect(dot, std::nullopt, true);
        (void)ws::set_window_pos(dot, ws::HWND_TOP, 0, 0, 0, 0, ws::SWP_NOSIZE | ws::SWP_NOMOVE | ws::SWP_NOACTIVATE);
        ws::show_window(dot, ws::SW_SHOWNA);
        if (props.vertical) y += d + gap;
        else x += d + gap;
    }
}

void swiper_go_to(HostState& state, const std::string& key, std::size_t index, const std::string& source,
                  bool animate) {
    std::optional<SwiperAnimation> interrupted;
    ordered_json item, interrupted_item;
    std::size_t previous = 0;
    ws::Hwnd container = ws::Hwnd::Null;
    bool moved = false;
    with_swiper(state, key, [&](NativeComponent& c, SwiperState& s) {
        if (index == s.current) return;
        moved = true;
        previous = s.current;
        s.current = index;
        item = swiper_item_json(s, index);
        container = c.container;
        if (!animate) {
            s.animation.reset();
            s.display = double(index);
            return;
        }
        interrupted = std::exchange(s.animation, std::nullopt);
        if (interrupted) {
            s.display = interrupted->to;
            interrupted_item = swiper_item_json(s, interrupted->index);
        }
        s.animation = SwiperAnimation{source, ws::current_clock()->now(), s.display, double(index), previous, index,
                                      std::max<std::uint32_t>(1, s.props.animation_ms)};
    });
    if (!moved) return;
    emit_component_event(state, key, "change", move_detail(index, previous, item, source));
    if (animate) {
        if (interrupted)
            emit_component_event(state, key, "transitionend",
                                 move_detail(interrupted->index, interrupted->previous, std::move(interrupted_item),
                                             interrupted->source));
        (void)ws::set_timer(container, kSwiperAnimationTimer, kSwiperFrameMs);
    } else {
        layout_component(state, key);
        emit_component_event(state, key, "transitionend", move_detail(index, previous, std::move(item), source));
        apply_swiper_playback(state, key);
    }
    arm_swiper_autoplay(state, key);
}

void swiper_step(HostState& state, const std::string& key, int delta, const std::string& source) {
    std::size_t count = 0, current = 0;
    bool loop = false, animate = true;
    ordered_json item;
    const bool found = with_swiper(state, key, [&](NativeComponent&, SwiperState& s) {
        count = s.props.items.size();
        current = s.current;
        loop = s.props.loop;
        animate = !s.props.animation_off;
        item = swiper_item_json(s, current);
    });
    if (!found || count == 0) return;
    const auto target = std::int64_t(current) + delta;
    if (target < 0 || target >= std::int64_t(count)) {
        if (loop && count > 1) {
            swiper_go_to(state, key, delta <= 0 ? count - 1 : 0, source, animate);
            return;
        }
        emit_component_event(state, key, "endreached", end_detail(current, std::move(item), source));
        if (source == "autoplay") stop_swiper_autoplay(state, key);
        return;
    }
    swiper_go_to(state, key, std::size_t(target), source, animate);
    if (std::size_t(target) == count - 1 && source == "autoplay" && !loop) {
        ordered_json last;
        with_swiper(state, key, [&](NativeComponent&, SwiperState& s) { last = swiper_item_json(s, count - 1); });
        emit_component_event(state, key, "endreached", end_detail(count - 1, std::move(last), "autoplay"));
        stop_swiper_autoplay(state, key);
    }
}

void arm_swiper_autoplay(HostState& state, const std::string& key) {
    ws::Hwnd container = ws::Hwnd::Null;
    NativeComponentPage page;
    bool wanted = false;
    std::uint32_t interval = 0;
    const bool found = with_swiper(state, key, [&](NativeComponent& c, SwiperState& s) {
        container = c.container;
        page = c.page;
        const std::size_t count = s.props.items.size();
        wanted = s.props.autoplay && count >= 2 && (s.props.loop || s.current + 1 < count);
        interval = s.props.interval_ms;
    });
    if (!found) return;
    (void)ws::kill_timer(container, kSwiperAutoplayTimer);
    if (wanted && state.services->page_is_current(page))
        (void)ws::set_timer(container, kSwiperAutoplayTimer, interval);
}

void stop_swiper_autoplay(HostState& state, const std::string& key) {
    ws::Hwnd container = ws::Hwnd::Null;
    if (with_swiper(state, key, [&](NativeComponent& c, SwiperState&) { container = c.container; }))
        (void)ws::kill_timer(container, kSwiperAutoplayTimer);
}

void show_swiper(HostState& state, const std::string& key) {
    apply_swiper_playback(state, key);
    arm_swiper_autoplay(state, key);
}

void hide_swiper(HostState& state, const std::string& key) {
    pause_swiper_videos(state, key);
    stop_swiper_autoplay(state, key);
}

void swiper_command(HostState& state, const std::string& key, const std::string& name,
                    const std::optional<json>& params) {
    if (!is_swiper(state, key)) return;
    if (name == "next") return swiper_step(state, key, +1, "api");
    if (name == "previous") return swiper_step(state, key, -1, "api");
    if (name != "goToIndex" || !params || !params->is_object()) return;
    const auto it = params->find("index");
    if (it == params->end() || !it->is_number_integer()) return;
    std::size_t count = 0;
    bool animate = true;
    with_swiper(state, key, [&](NativeComponent&, SwiperState& s) {
        count = s.props.items.size();
        animate = !s.props.animation_off;
    });
    const bool negative = it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0;
    if (negative) return;
    const auto index = it->get<std::uint64_t>();
    if (index >= count) return;
    swiper_go_to(state, key, std::size_t(index), "api", animate);
}

void update_swiper(HostState& state, const std::string& key, std::optional<ComponentRect> rect,
                   std::optional<double> corner_radius, std::optional<json> props) {
    const bool found = with_swiper(state, key, [&](NativeComponent& c, SwiperState&) {
        if (rect) c.rect = *rect;
        if (corner_radius) c.props.corner_radius = corner_radius;
    });
    if (!found) return;
    if (!props) {
        layout_component(state, key);
        return;
    }
    bool items_changed = false, placement_changed = false, index_moved = false;
    std::vector<ws::Hwnd> image_slides;
    with_swiper(state, key, [&](NativeComponent&, SwiperState& s) {
        std::optional<std::string> current_id;
        if (s.current < s.props.items.size()) current_id = s.props.items[s.current].id;
        SwiperProps merged = parse_swiper_props(*props, s.props);
        const std::size_t count = merged.items.size();
        items_changed = merged.items != s.props.items;
        placement_changed = merged.peek_before != s.props.peek_before || merged.peek_after != s.props.peek_after ||
                            merged.vertical != s.props.vertical;
        s.props = std::move(merged);
        if (items_changed) {
            std::size_t next = clamp_index(s.props.initial_index, count);
            if (s.props.index) {
                next = clamp_index(*s.props.index, count);
            } else if (current_id) {
                const auto same = std::find_if(s.props.items.begin(), s.props.items.end(),
                                               [&](const SwiperItem& i) { return i.id == *current_id; });
                if (same != s.props.items.end()) next = std::size_t(same - s.props.items.begin());
            }
            s.current = next;
            s.display = double(next);
            s.animation.reset();
            return;
        }
        for (const auto& slide : s.slides)
            if (!slide.video && slide.window != ws::Hwnd::Null) image_slides.push_back(slide.window);
        if (s.props.index) {
            const std::size_t target = clamp_index(*s.props.index, count);
            if (target != s.current) {
                s.current = target;
                s.display = double(target);
                s.animation.reset();
                index_moved = true;
            }
        }
    });
    if (items_changed) {
        auto self = state.shared_from_this();
        build_swiper_slides(self, key);
        build_swiper_dots(self, key);
        layout_component(state, key);
        apply_swiper_playback(state, key);
    } else {
        apply_swiper_mute(state, key);
        // A new object fit shows at the next paint.
        for (const auto slide : image_slides) ws::invalidate_rect(slide, std::nullopt, true);
        if (placement_changed || index_moved) layout_component(state, key);
        if (index_moved) apply_swiper_playback(state, key);
    }
    arm_swiper_autoplay(state, key);
}

std::optional<ws::LResult> swiper_container_message(HostState& state, ws::Hwnd container, std::uint32_t msg,
                                                    ws::WParam w, ws::LParam l) {
    (void)l;
    const auto key = container_key(state, container);
    if (!key || !is_swiper(state, *key)) {
        // A swiper's timer on a container that no longer holds one.
        if (msg == ws::WM_TIMER && (w == kSwiperAnimationTimer || w == kSwiperAutoplayTimer)) {
            (void)ws::kill_timer(container, w);
            return 0;
        }
        return std::nullopt;
    }
    switch (msg) {
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_PAINT: {
        if (auto paint = ws::begin_paint(container)) paint->canvas().clear(ws::Color::rgb(0));
        return 0;
    }
    case ws::WM_LBUTTONDOWN: return 0;
    case ws::WM_TIMER:
        if (w == kSwiperAutoplayTimer) {
            (void)ws::kill_timer(container, kSwiperAutoplayTimer);
            swiper_step(state, *key, +1, "autoplay");
            return 0;
        }
        if (w == kSwiperAnimationTimer) {
            bool done = true;
            std::int32_t width = 0, height = 0;
            with_swiper(state, *key, [&](NativeComponent&, SwiperState& s) {
                width = s.width, height = s.height;
                if (!s.animation) return;
                const auto& a = *s.animation;
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(ws::current_clock()->now() - a.start).count();
                const double p = std::min(1.0, double(std::max<std::int64_t>(0, elapsed)) / a.duration_ms);
                s.display = a.from + (a.to - a.from) * p * p * (3 - 2 * p);
                done = p >= 1;
            });
            layout_swiper(state, *key, width, height);
            if (!done) return 0;
            (void)ws::kill_timer(container, kSwiperAnimationTimer);
            std::optional<SwiperAnimation> finished;
            ordered_json item;
            with_swiper(state, *key, [&](NativeComponent&, SwiperState& s) {
                finished = std::exchange(s.animation, std::nullopt);
                if (finished) {
                    s.display = finished->to;
                    item = swiper_item_json(s, finished->index);
                }
            });
            layout_component(state, *key);
            if (finished)
                emit_component_event(state, *key, "transitionend",
                                     move_detail(finished->index, finished->previous, std::move(item), finished->source));
            apply_swiper_playback(state, *key);
            return 0;
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

}  // namespace orvane::windows::components
