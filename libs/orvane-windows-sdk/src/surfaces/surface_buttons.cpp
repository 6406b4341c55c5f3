#include "surfaces/surface_buttons.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "surfaces/group_main.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "orvane/base/set_once_members.h"
#include "orvane/log/logging.h"
#include "orvane/webview/session.h"
#include "orvane/windows/chrome/support.h"
#include "surfaces/presentation.h"
#include "host/surface_registries.h"
#include "host/visibility_worker.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr std::int32_t kCloseButtonSize = 32;
constexpr std::int32_t kDrillBackSize = 28;
constexpr std::int32_t kButtonMargin = 12;
constexpr std::uint8_t kCloseDiscAlpha = 115;
constexpr std::uint8_t kDrillBackDiscAlpha = 89;
constexpr std::uint32_t kButtonExStyle = ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW;
constexpr double kSlideCurveMs = 300;
constexpr auto kSlideRun = 550ms;
constexpr auto kSlideFramePace = 8ms;

struct CloseButton {
    WindowHandle button = WindowHandle::Null;
    WindowHandle surface = WindowHandle::Null;
};

// An owner window held disabled under a modal surface, as a record of its HostWindow.
struct DisabledOwner {
    std::uint64_t count = 0;
    bool was_enabled = false;
};

struct ButtonRegistries {
    std::mutex buttons_mutex;
    std::map<std::string, CloseButton, std::less<>> buttons;
    std::mutex interactions_mutex;
    std::map<std::string, SurfaceInteraction, std::less<>> interactions;
    // Serialises the owners' holds and releases with their enable calls.
    std::mutex owners_mutex;
};
std::shared_ptr<ButtonRegistries> button_registries() { return window_host()->own<ButtonRegistries>(); }

const std::string* button_webtag(ws::Hwnd h) { return reinterpret_cast<const std::string*>(ws::user_data(h)); }

// Restores a window and brings it to the foreground with the focus.
void restore_to_foreground(ws::Hwnd h) {
    ws::show_window(h, ws::is_iconic(h) ? ws::SW_RESTORE : ws::SW_SHOW);
    ws::set_foreground_window(h);
    (void)ws::set_focus(h);
}

void on_button_click(ws::Hwnd h) {
    const auto* webtag = button_webtag(h);
    if (!webtag) return;
    auto handler = surface_close_handler(*webtag);
    if (!handler) return;
    const auto owner = float_owner(*webtag);
    const bool owner_visible = owner && ws::is_window_visible(to_hwnd(*owner));
    // The close request runs on a thread of its own so this procedure never waits.
    chrome::spawn_named_thread("orvane-windows-close-" + *webtag, [handler, owner, owner_visible] {
        (*handler)();
        if (owner_visible) (void)post_window_task(*owner, [h = to_hwnd(*owner)] { restore_to_foreground(h); });
    });
}

ws::LResult button_proc(ws::Hwnd h, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_MOUSEACTIVATE: return ws::MA_NOACTIVATE;
    case ws::WM_NCCREATE: {
        const auto* create = reinterpret_cast<const ws::CreateStruct*>(l);
        ws::set_user_data(h, create ? create->create_param : 0);
        return 1;
    }
    case ws::WM_NCDESTROY:
        delete button_webtag(h);
        ws::set_user_data(h, 0);
        return ws::def_window_proc(h, msg, w, l);
    case ws::WM_LBUTTONUP: on_button_click(h); return 0;
    default: return ws::def_window_proc(h, msg, w, l);
    }
}

std::expected<void, std::string> register_button_class(std::string_view name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (ws::class_registered(name)) return {};
    auto r = ws::register_class({std::string(name), 0, &button_proc, std::nullopt, ws::CursorId::Arrow});
    if (!r) return std::unexpected(std::string(ws::to_string(r.error())));
    return {};
}

std::expected<ws::Hwnd, std::string> create_button(std::string_view cls, std::string title, std::int32_t size,
                                                   WindowHandle owner, std::string webtag) {
    ws::CreateParams p;
    p.class_name = std::string(cls);
    p.title = std::move(title);
    p.style = ws::WS_POPUP;
    p.ex_style = kButtonExStyle;
    p.x = 0, p.y = 0, p.width = size, p.height = size;
    p.owner = to_hwnd(owner);
    auto box = std::make_unique<std::string>(std::move(webtag));
    p.create_param = reinterpret_cast<std::uintptr_t>(box.get());
    auto h = ws::create_window(p);
    if (!h) return std::unexpected(std::string(ws::to_string(h.error())));
    (void)box.release();  // freed on WM_NCDESTROY
    return *h;
}

void place_button(ws::Hwnd button, std::int32_t x, std::int32_t y, std::int32_t size, const ws::Image& image) {
    (void)ws::set_window_pos(button, ws::HWND_TOP, x, y, size, size, ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    (void)ws::update_layered_window(button, image, std::nullopt);
}

void place_close_button(ws::Hwnd button, WindowHandle surface) {
    chrome::WindowDpiScope dpi(to_hwnd(surface));
    const auto r = ws::window_rect(to_hwnd(surface));
    const std::int32_t size = chrome::scale_by_dpi(kCloseButtonSize), margin = chrome::scale_by_dpi(kButtonMargin);
    place_button(button, r.right - margin - size, r.top + margin, size, close_button_image(size));
}

void create_close_button(std::string webtag, WindowHandle surface) {
    {
        std::optional<WindowHandle> existing;
        {
            const auto r = button_registries();
            std::lock_guard lock(r->buttons_mutex);
            if (auto it = r->buttons.find(webtag); it != r->buttons.end()) existing = it->second.button;
        }
        if (existing && ws::is_window(to_hwnd(*existing))) {
            place_close_button(to_hwnd(*existing), surface);
            return;
        }
    }
    if (auto registered = register_button_class(kSurfaceCloseClass); !registered) {
        log::error(kWindowHostTarget, "surface close class registration failed: {}", registered.error());
        return;
    }
    std::int32_t size;
    {
        chrome::WindowDpiScope dpi(to_hwnd(surface));
        size = chrome::scale_by_dpi(kCloseButtonSize);
    }
    auto button = create_button(kSurfaceCloseClass, "Close", size, surface, webtag);
    if (!button) {
        log::error(kWindowHostTarget, "surface close button creation failed: {}", button.error());
        return;
    }
    {
        const auto r = button_registries();
        std::lock_guard lock(r->buttons_mutex);
        r->buttons.insert_or_assign(webtag, CloseButton{to_handle(*button), surface});
    }
    place_close_button(*button, surface);
    log::debug(kWindowHostTarget, "surface close button shown for {}", webtag);
}

void hold_owner_disabled(WindowHandle owner) {
    const auto r = button_registries();
    std::lock_guard lock(r->owners_mutex);
    const auto window = window_host()->window(to_hwnd(owner));
    bool first = false;
    window->with<DisabledOwner>([&](DisabledOwner& d) { first = d.count++ == 0; });
    if (!first) return;
    const bool was_enabled = ws::is_window_enabled(to_hwnd(owner));
    window->with<DisabledOwner>([&](DisabledOwner& d) { d.was_enabled = was_enabled; });
    if (was_enabled) ws::enable_window(to_hwnd(owner), false);
}

void release_owner(WindowHandle owner) {
    const auto r = button_registries();
    std::lock_guard lock(r->owners_mutex);
    const auto held = window_host()->copy<DisabledOwner>(to_hwnd(owner));
    if (!held) return;
    if (held->count < 2) {
        (void)window_host()->take<DisabledOwner>(to_hwnd(owner));
        if (held->was_enabled) ws::enable_window(to_hwnd(owner), true);
    } else {
        window_host()->window(to_hwnd(owner))->with<DisabledOwner>([](DisabledOwner& d) { --d.count; });
    }
}

// ---- the navigation slide

// What the host hands the slide: the overlay that paints it, a record of the
// running window host; a new one replaces the one before.
struct SlidePainter : base::SetOnceMembers<SlidePainter> {
    std::shared_ptr<NavSlideHost> host;
};
std::shared_ptr<NavSlideHost> installed_slide_host() {
    return window_host()->own<SlidePainter>()->get(&SlidePainter::host);
}

// A window's navigation slide, as a record of its HostWindow.
struct SlideEntry {
    std::optional<ws::Clock::time_point> start;
    NavSlideGeometry geometry;
    std::uint64_t generation = 0;  // a replaced slide's pacer must not touch its successor
};

struct Slides {
    std::mutex mutex;  // the generations, and a window's slide read and changed in one step
    std::uint64_t next_generation = 1;
};
std::shared_ptr<Slides> slides() { return window_host()->own<Slides>(); }

// Takes the window's slide out once and lets the shell take its overlay away;
// with a generation, only when the slide is still that one.
void finish_slide(WindowHandle window, std::optional<std::uint64_t> generation = std::nullopt) {
    bool had = false;
    {
        const auto s = slides();
        std::lock_guard lock(s->mutex);
        const auto slide = window_host()->copy<SlideEntry>(to_hwnd(window));
        if (slide && (!generation || slide->generation == *generation))
            had = window_host()->take<SlideEntry>(to_hwnd(window)) != nullptr;
    }
    if (!had) return;
    if (auto host = installed_slide_host()) host->finish(window);
}

void slide_frame(WindowHandle window, std::uint64_t generation) {
    const auto entry = window_host()->copy<SlideEntry>(to_hwnd(window));
    if (!entry || !entry->start || entry->generation != generation) return;
    const double elapsed =
        std::chrono::duration<double, std::milli>(ws::current_clock()->now() - *entry->start).count();
    const auto& g = entry->geometry;
    if (auto host = installed_slide_host())
        host->paint(window, nav_slide_offset(g.distance, elapsed, g.direction_flag), g.x, g.y, g.distance, g.height);
    if (elapsed >= kSlideCurveMs) finish_slide(window, generation);
}

void run_slide_pacer(WindowHandle window, std::uint64_t generation) {
    const auto deadline = ws::current_clock()->now() + kSlideRun;
    do {
        if (const auto slide = window_host()->copy<SlideEntry>(to_hwnd(window)); !slide || slide->generation != generation)
            return;
        // One frame per composition pass; with nothing composing for a display, a fixed pace.
        if (!ws::flush_composition() && !chrome::wait_on_named_thread(kSlideFramePace)) break;
        if (!post_window_task(window, [window, generation] { slide_frame(window, generation); })) break;
    } while (ws::current_clock()->now() <= deadline);
    finish_slide(window, generation);
}

}  // namespace

// ---- interactions

std::optional<SurfaceInteraction> surface_interaction(std::string_view webtag) {
    const auto r = button_registries();
    std::lock_guard lock(r->interactions_mutex);
    if (auto it = r->interactions.find(webtag); it != r->interactions.end()) return it->second;
    return std::nullopt;
}

std::optional<WindowHandle> surface_close_button(std::string_view webtag) {
    const auto r = button_registries();
    std::lock_guard lock(r->buttons_mutex);
    if (auto it = r->buttons.find(webtag); it != r->buttons.end() && ws::is_window(to_hwnd(it->second.button)))
        return it->second.button;
    return std::nullopt;
}

BackendResult configure_surface_interaction(std::string_view webtag, bool close_button, bool dismiss_on_outside,
                                            bool modal) {
    log::debug(kWindowHostTarget, "configure surface interaction: webtag={} close_button={} dismiss_on_outside={} modal={}",
               webtag, close_button, dismiss_on_outside, modal);
    auto surface = window_for_key(webtag);
    if (!surface) {
        if (auto view = webview::find_webview(webtag)) surface = view->host_window();
    }
    if (!surface) return std::unexpected(WebViewError::web_view(fmt::format("WebView handler not found for {}", webtag)));
    const auto owner = float_owner(webtag);
    remove_surface_interaction(webtag);

    SurfaceInteraction interaction{0, owner.value_or(WindowHandle::Null), dismiss_on_outside};
    if (modal && !dismiss_on_outside && owner) {
        hold_owner_disabled(*owner);
        interaction.owner_disabled = 1;
    }
    {
        const auto r = button_registries();
        std::lock_guard lock(r->interactions_mutex);
        r->interactions.insert_or_assign(std::string(webtag), interaction);
    }
    if (close_button &&
        !post_window_task(*surface, [webtag = std::string(webtag), surface = *surface]() mutable {
            create_close_button(std::move(webtag), surface);
        })) {
        remove_surface_interaction(webtag);
        return std::unexpected(WebViewError::web_view("failed to configure surface interaction on the window thread"));
    }
    return {};
}

std::vector<std::string> dismiss_floats_outside(WindowHandle pressed) {
    std::vector<std::string> dismissable;
    {
        const auto r = button_registries();
        std::lock_guard lock(r->interactions_mutex);
        for (const auto& [webtag, interaction] : r->interactions)
            if (interaction.dismiss_on_outside) dismissable.push_back(webtag);
    }
    std::vector<std::string> closed;
    for (auto& webtag : dismissable) {
        auto surface = window_for_key(webtag);
        if (!surface) {
            if (auto view = webview::find_webview(webtag)) surface = view->host_window();
        }
        if (!surface) continue;
        bool inside = false;
        for (auto h = to_hwnd(pressed); h != ws::Hwnd::Null && !inside; h = ws::parent(h)) inside = h == to_hwnd(*surface);
        if (inside) continue;
        auto handler = surface_close_handler(webtag);
        if (!handler) continue;
        log::debug(kWindowHostTarget, "dismissing float {} after a press outside it", webtag);
        // The press's window procedure never waits for the close.
        if (chrome::spawn_named_thread("orvane-windows-close-" + webtag, [handler] { (*handler)(); }))
            closed.push_back(std::move(webtag));
    }
    return closed;
}

void remove_surface_interaction(std::string_view webtag) {
    const auto r = button_registries();
    std::optional<CloseButton> button;
    {
        std::lock_guard lock(r->buttons_mutex);
        if (auto it = r->buttons.find(webtag); it != r->buttons.end()) {
            button = it->second;
            r->buttons.erase(it);
        }
    }
    if (button && ws::is_window(to_hwnd(button->button))) {
        // Hidden at once on its own thread; from elsewhere the destruction hides it.
        const auto h = to_hwnd(button->button);
        if (ws::window_thread(h) == ws::current_thread_id()) ws::show_window(h, ws::SW_HIDE);
        if (!post_window_task(button->surface, [h] { (void)ws::destroy_window(h); }))
            log::debug(kWindowHostTarget, "surface close button owner is already gone");
    }
    std::optional<SurfaceInteraction> interaction;
    {
        std::lock_guard lock(r->interactions_mutex);
        if (auto it = r->interactions.find(webtag); it != r->interactions.end()) {
            interaction = it->second;
            r->interactions.erase(it);
        }
    }
    if (interaction && interaction->owner_disabled) release_owner(interaction->owner_window);
}

void create_drill_back_button(std::string webtag, WindowHandle covering) {
    if (auto registered = register_button_class(kDrillBackClass); !registered) {
        log::error(kWindowHostTarget, "drill back class registration failed: {}", registered.error());
        return;
    }
    chrome::WindowDpiScope dpi(to_hwnd(covering));
    const std::int32_t size = chrome::scale_by_dpi(kDrillBackSize), margin = chrome::scale_by_dpi(kButtonMargin);
    auto button = create_button(kDrillBackClass, "", size, covering, std::move(webtag));
    if (!button) return;
    const auto r = ws::window_rect(to_hwnd(covering));
    place_button(*button, r.left + margin, r.top + margin, size, drill_back_button_image(size));
}

// ---- glyph images

ws::Image round_glyph_image(std::int32_t size, std::uint8_t disc_alpha, const std::vector<GlyphPolyline>& glyph) {
    struct Segment {
        double ax, ay, bx, by;
    };
    std::vector<Segment> segments;
    const double s = size;
    for (const auto& line : glyph)
        for (std::size_t i = 1; i < line.size(); ++i)
            segments.push_back({line[i - 1].x * s, line[i - 1].y * s, line[i].x * s, line[i].y * s});
    auto distance_to = [&](double px, double py) {
        double best = std::numeric_limits<double>::infinity();
        for (const auto& g : segments) {
            const double dx = g.bx - g.ax, dy = g.by - g.ay, len2 = dx * dx + dy * dy;
            const double t = len2 > 0 ? std::clamp(((px - g.ax) * dx + (py - g.ay) * dy) / len2, 0.0, 1.0) : 0.0;
            best = std::min(best, std::hypot(px - (g.ax + t * dx), py - (g.ay + t * dy)));
        }
        return best;
    };
    auto image = ws::Image::blank(size, size);
    const double a = disc_alpha / 255.0;
    for (std::int32_t y = 0; y < size; ++y) {
        for (std::int32_t x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double c = std::clamp(s / 32 - distance_to(px, py) + 0.5, 0.0, 1.0);
            const double k = std::clamp(s / 2 - std::hypot(px - s / 2, py - s / 2) + 0.5, 0.0, 1.0);
            const double g = c * k;
            const auto v = static_cast<std::uint32_t>(std::clamp(std::round(g * 255), 0.0, 255.0));
            const auto alpha = static_cast<std::uint32_t>(std::clamp(std::round(((1 - g) * k * a + g) * 255), 0.0, 255.0));
            image.pixels[std::size_t(y) * std::size_t(size) + std::size_t(x)] = alpha << 24 | v << 16 | v << 8 | v;
        }
    }
    return image;
}

ws::Image close_button_image(std::int32_t size) {
    return round_glyph_image(size, kCloseDiscAlpha,
                             {{{0.3125, 0.3125}, {0.6875, 0.6875}}, {{0.6875, 0.3125}, {0.3125, 0.6875}}});
}

ws::Image drill_back_button_image(std::int32_t size) {
    return round_glyph_image(size, kDrillBackDiscAlpha, {{{0.607, 0.286}, {0.393, 0.5}, {0.607, 0.714}}});
}

// ---- the navigation slide

void install_nav_slide_host(std::shared_ptr<NavSlideHost> host) {
    window_host()->own<SlidePainter>()->replace(&SlidePainter::host, std::move(host));
}

std::int32_t nav_slide_offset(double distance, double elapsed_ms, bool direction_flag) {
    const double t = std::min(elapsed_ms / kSlideCurveMs, 1.0);
    const double eased = t * t * (3 - 2 * t);
    const double m = std::round(distance * eased);
    const double offset = direction_flag ? m : distance - m;
    if (std::isnan(offset)) return 0;
    return static_cast<std::int32_t>(std::clamp(offset, double(INT32_MIN), double(INT32_MAX)));
}

BackendResult navigate_with_slide(std::string_view webtag, std::string_view title, bool activate,
                                  std::uint8_t direction) {
    const auto host = checked_current_host_window();
    if (!host) return present_in_host_window(webtag, title, activate, webtag_companions(webtag));
    const auto h = to_hwnd(*host);
    const auto owner = window_owner_key(*host);
    const auto slide_host = installed_slide_host();
    std::optional<NavSlideGeometry> geometry;
    if (direction != 0 && slide_host && ws::is_window_visible(h) && !ws::is_iconic(h) && owner &&
        !is_placed_as_surface(*owner) && surface_visibility_recorded(*owner).value_or(false)) {
        finish_slide(*host);  // a new slide replaces the old one
        geometry = slide_host->prepare(*host, direction);
    }
    if (!geometry) return present_in_host_window(webtag, title, activate, webtag_companions(webtag));
    std::uint64_t generation = 0;
    {
        const auto s = slides();
        std::lock_guard lock(s->mutex);
        generation = s->next_generation++;
        window_host()->put(h, SlideEntry{std::nullopt, *geometry, generation});
    }
    auto presented = present_in_host_window(webtag, title, activate, webtag_companions(webtag));
    if (!presented) {
        finish_slide(*host, generation);
        return presented;
    }
    {
        const auto s = slides();
        std::lock_guard lock(s->mutex);
        if (const auto w = window_host()->find(h))
            (void)w->with_existing<SlideEntry>([&](SlideEntry& slide) {
                if (slide.generation == generation) slide.start = ws::current_clock()->now();
            });
    }
    const auto window = *host;
    if (!chrome::spawn_named_thread("orvane-nav-slide", [window, generation] { run_slide_pacer(window, generation); }))
        finish_slide(window, generation);
    return {};
}

}  // namespace orvane::windows
