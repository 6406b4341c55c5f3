/*
 * Runs the thin refresh indicator drawn along the top of a web view, one small window per webtag.
 * update_refresh_bar starts a bar or marks it finished, place_refresh_bar gives it a rectangle and
 * follows the web view to another window, and refresh_bar_tick draws the current frame and removes
 * bars that have faded out. All of them share one mutex-guarded table. update_refresh_timer takes
 * that mutex itself, so callers release it first; windows are also created, moved and destroyed
 * outside it. How a bar looks depends only on its timing and the clock.
 */
#include "host/refresh_bar.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "orvane/app_context/app_config.h"
#include "orvane/app_context/app_context.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/platform/localized_text.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"
#include "orvane/log/logging.h"
#include "host/placement.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace ws = ostrel::winsys;

namespace {

constexpr std::string_view kRefreshBarLog = "orvane_windows_sdk::refresh_bar";
// All in milliseconds. A refresh that ends after 200 ms still runs to 600, fills up until 750 and
// has faded out at 1000.
constexpr double kMinShownMs = 600, kCompleteMs = 150, kFadeMs = 250, kSweepCycleMs = 1200, kBreathMs = 1600;

struct RefreshBarState {
    RefreshBarTiming timing;
    ws::Hwnd owner = ws::Hwnd::Null;
    ws::Hwnd bar = ws::Hwnd::Null;
    ws::Rect rect{};
    std::int32_t left_radius = 0, right_radius = 0;
    std::uint32_t color = kRefreshBarDefaultColor;
    // `shown` says the bar's window has been put on screen. `hidden` says the last tick had
    // nothing to show, which slows the timer. `announced` says the start was announced, so that
    // the end may be announced too.
    bool shown = false, hidden = false, announced = false;
};

struct RefreshBarTable {
    std::mutex mutex;
    std::map<std::string, RefreshBarState, std::less<>> bars;
};
// The period of the window's refresh timer while it has a bar.
struct RefreshTimerPeriod {
    std::uint32_t period = 0;
};
std::shared_ptr<RefreshBarTable> refresh_table() { return window_host()->own<RefreshBarTable>(); }

double ms_between(RefreshClock from, RefreshClock to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}
// Uses floor, so the result stays in 0 to 1 for negative input as well: -0.25 gives 0.75.
double fraction(double v) { return v - std::floor(v); }

// The bar takes no part in input: a click neither activates it nor hits it, and goes on to what
// lies beneath.
ws::LResult refresh_bar_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    if (msg == ws::WM_MOUSEACTIVATE) return ws::MA_NOACTIVATE;
    if (msg == ws::WM_NCHITTEST) return ws::HTTRANSPARENT;
    return ws::def_window_proc(hwnd, msg, w, l);
}

std::optional<ws::Hwnd> create_refresh_bar_window(ws::Hwnd owner) {
    static std::mutex class_mutex;
    {
        // Checking for the class and registering it must be one step, or two threads could both
        // find it absent and both register it.
        std::lock_guard lock(class_mutex);
        if (!ws::class_registered(kRefreshBarClass)) {
            auto r = ws::register_class({std::string(kRefreshBarClass), 0, &refresh_bar_proc, std::nullopt, ws::CursorId::Arrow});
            // A failed registration is tolerated if the class exists by now.
            if (!r && !ws::class_registered(kRefreshBarClass)) {
                log::error(kRefreshBarLog, "refresh bar class registration failed: {}", ws::to_string(r.error()));
                return std::nullopt;
            }
        }
    }
    ws::CreateParams params;
    params.class_name = std::string(kRefreshBarClass);
    params.style = kRefreshBarStyle;
    params.ex_style = kRefreshBarExStyle;
    // A placeholder size. The real rectangle is applied when the first tick shows the bar, after
    // its image has been set.
    params.x = 0, params.y = 0, params.width = 1, params.height = 1;
    params.parent = owner;
    auto bar = ws::create_window(params);
    if (!bar) {
        log::warn(kRefreshBarLog, "refresh bar window creation failed: {}", ws::to_string(bar.error()));
        return std::nullopt;
    }
    return *bar;
}

RefreshClock clock_now() { return ws::current_clock()->now(); }

// The key must still be registered to this very window. A bar whose web view has moved elsewhere
// does not count as visible here, even if the window itself is.
bool shows_for_user(ws::Hwnd owner, std::string_view key) {
    const auto registered = window_for_key(key);
    return registered && to_hwnd(*registered) == owner && ws::is_window_visible(owner) && !ws::is_iconic(owner);
}

}  // namespace

RefreshBarFrame running_frame(const RefreshBarTiming& t, double x) {
    RefreshBarFrame f;
    const float r = float(std::clamp(x / 120.0, 0.0, 1.0));
    const float target = t.animations ? 0.0f : 1.0f;
    f.alpha = t.start_alpha + (1 - t.start_alpha) * r;
    f.fill = t.start_fill + (target - t.start_fill) * r;
    f.pulse = t.animations ? 1.0f
                           : float(1 - (1 - std::cos(2 * M_PI * fraction(std::max(x, 0.0) / kBreathMs))) * 0.25);
    return f;
}

// Goes through three stages after `finish` is set: the running look until `stay`, a rise to full
// strength, then a fade. `sweep` is 0 for no moving band, 1 for a band at `position` and 2 when
// the bar is over and can be removed.
RefreshBarFrame refresh_bar_frame(const RefreshBarTiming& t, RefreshClock now) {
    const double e = ms_between(t.phase_start, now);
    // The time from first appearance to this phase. Adding it to `e` counts the sweep from the
    // appearance, so a restart in the middle does not make the band jump.
    const double c = ms_between(t.appear, t.phase_start);
    std::uint8_t sweep = 0;
    float position = 0;
    if (t.animations) {
        sweep = 1;
        // Runs from -0.35 to 1.0, so the band, 0.35 of the bar wide, enters and leaves fully
        // outside it. At 600 ms into a cycle its left end is at 0.325.
        position = float(fraction(std::max(c + e, 0.0) / kSweepCycleMs) * 1.35 - 0.35);
    }
    auto with_sweep = [&](RefreshBarFrame f) {
        f.sweep = sweep;
        f.position = position;
        return f;
    };
    if (!t.finish) return with_sweep(running_frame(t, e));
    const double stay = std::max(ms_between(t.phase_start, *t.finish), kMinShownMs);
    if (e < stay) return with_sweep(running_frame(t, e));
    // The completion starts from the look the bar had when the running stage ended, so there is no
    // visible step between the two.
    const RefreshBarFrame from = running_frame(t, stay);
    if (e - stay < kCompleteMs) {
        const float k = float((e - stay) / kCompleteMs);
        RefreshBarFrame f;
        f.alpha = from.alpha + (1 - from.alpha) * k;
        f.pulse = from.pulse + (1 - from.pulse) * k;
        f.fill = from.fill + (1 - from.fill) * k;
        return with_sweep(f);
    }
    RefreshBarFrame f;
    f.alpha = float(1 - (e - stay - kCompleteMs) / kFadeMs);
    f.pulse = f.fill = 1;
    if (f.alpha <= 0) {
        f.alpha = 0;
        f.sweep = 2;
        return f;
    }
    return with_sweep(f);
}

// Computes one strength per column, then shapes the rows with the rounded corners. The pixels
// carry premultiplied alpha.
ws::Image draw_refresh_bar(std::int32_t w, std::int32_t h, std::int32_t rl, std::int32_t rr, std::uint32_t rgb,
                           const RefreshBarFrame& frame) {
    ws::Image image = ws::Image::blank(w, h);
    if (image.empty()) return image;
    std::vector<double> intensity(static_cast<std::size_t>(w));
    for (std::int32_t x = 0; x < w; ++x) {
        double b = 0;
        if (frame.sweep == 1) {
            // `s` is the column's place inside the band, 0 at its left end and 1 at its right.
            // Strength rises over the first 30 percent and falls over the last, so s = 0.15 gives
            // b = 0.5.
            const double s = ((x + 0.5) / w - frame.position) / 0.35;
            if (s >= 0 && s <= 1) b = std::min(std::min(s, 1 - s) / 0.3, 1.0);
        }
        // With fill 0, columns outside the band have 0.4 of full strength and the band's middle
        // has all of it. With fill 1 every column is at full strength and the band disappears.
        intensity[std::size_t(x)] = ((1 - frame.fill) * ((1 - b) * -0.6) + 1) * frame.alpha * frame.pulse;
    }
    auto pixel = [&](double value) {
        const auto a = std::uint32_t(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        // Scales a colour channel by alpha, with 127 added for rounding: channel 200 at alpha 128
        // gives 100.
        auto ch = [&](int shift) { return ((((rgb >> shift) & 0xFF) * a + 127) / 255) << shift; };
        return (a << 24) | ch(16) | ch(8) | ch(0);
    };
    // Row number corner_rows is the first without corner shaping. It is computed in full below and
    // is the source for the rows copied after it.
    const std::int32_t corner_rows = std::min(std::max(rl, rr), h);
    for (std::int32_t y = 0; y < h; ++y) {
        auto* row = &image.pixels[std::size_t(y) * std::size_t(w)];
        if (y > corner_rows) {  // rows past the radius are copies of one computed row
            std::copy_n(&image.pixels[std::size_t(corner_rows) * std::size_t(w)], w, row);
            continue;
        }
        for (std::int32_t x = 0; x < w; ++x) {
            double cover = 1;
            if (y < corner_rows) {
                const double px = x + 0.5, py = y + 0.5;
                // Covers a pixel by its distance from the corner circle's centre, with a soft edge
                // one pixel wide. For radius 10, pixel (0, 0) gets 0, (3, 2) about 0.58 and (3, 3)
                // 1.
                if (px < rl) cover = std::clamp(rl - std::hypot(px - rl, py - rl) + 0.5, 0.0, 1.0);
                else if (px > w - rr) cover = std::clamp(rr - std::hypot(px - (w - rr), py - rr) + 0.5, 0.0, 1.0);
            }
            row[x] = pixel(intensity[std::size_t(x)] * cover);
        }
    }
    return image;
}

void update_refresh_timer(ws::Hwnd window) { update_refresh_timer(*window_host()->window(window)); }

// Derives the timer from the table, so it has to be called after any change to a bar's owner,
// `hidden` or presence. The fastest bar decides the period, and a window without bars loses its
// timer.
void update_refresh_timer(HostWindow& host_window) {
    const auto window = host_window.handle();
    std::optional<std::uint32_t> period;
    bool changed = false;
    {
        const auto t = refresh_table();
        std::lock_guard lock(t->mutex);
        for (const auto& [key, s] : t->bars) {
            if (s.owner != window) continue;
            // A hidden bar still ticks, only more slowly, because the tick is what notices that it
            // can be seen again and what removes it once it is over.
            const std::uint32_t p = s.timing.animations && !s.hidden ? 16 : 33;
            period = std::min(period.value_or(p), p);
        }
        if (!period) {
            (void)host_window.take<RefreshTimerPeriod>();
        } else {
            host_window.with<RefreshTimerPeriod>([&](RefreshTimerPeriod& r) {
                // Remembers whether the period is new. This runs at the end of every tick, and
                // setting an unchanged timer again would restart its interval each time.
                changed = r.period != *period;
                r.period = *period;
            });
        }
    }
    if (!period) ws::kill_timer(window, kRefreshTimerId);
    else if (changed) (void)ws::set_timer(window, kRefreshTimerId, *period);
}

std::optional<std::uint32_t> refresh_timer_period(ws::Hwnd window) {
    if (const auto r = window_host()->copy<RefreshTimerPeriod>(window)) return r->period;
    return std::nullopt;
}

std::optional<ws::Hwnd> refresh_bar_window(std::string_view key) {
    const auto t = refresh_table();
    std::lock_guard lock(t->mutex);
    if (auto it = t->bars.find(key); it != t->bars.end()) return it->second.bar;
    return std::nullopt;
}

// False as soon as the finish is recorded, although the bar's window may stay on screen for the
// rest of its closing animation.
bool refresh_bar_running(std::string_view key) {
    const auto t = refresh_table();
    std::lock_guard lock(t->mutex);
    const auto it = t->bars.find(key);
    return it != t->bars.end() && !it->second.timing.finish;
}

// Gets update_refresh_bar onto the window's own thread: directly when already there, else as a
// posted task. False means there is no window for the key or the task could not be posted. After a
// post, true does not mean that the bar has changed yet.
bool set_refresh_bar(std::string_view key, bool on) {
    const auto window = window_for_key(key);
    if (!window) return false;
    if (ws::window_thread(to_hwnd(*window)) == ws::current_thread_id()) {
        update_refresh_bar(key, on);
        return true;
    }
    // The task owns a copy of the key, since the caller's view may be gone when it runs.
    return post_window_task(*window, [key = std::string(key), on] { update_refresh_bar(key, on); });
}

void update_refresh_bar(std::string_view key, bool on) {
    const auto registered = window_for_key(key);
    if (!on) {
        ws::Hwnd owner{};
        {
            const auto t = refresh_table();
            std::lock_guard lock(t->mutex);
            auto it = t->bars.find(key);
            // The first finish time stands. Turning the bar off a second time must not move it, or
            // the closing animation would start over.
            if (it == t->bars.end() || it->second.timing.finish) return;
            // Turning off only notes the time. Later ticks play the completion and destroy the
            // window.
            it->second.timing.finish = clock_now();
            owner = it->second.owner;
        }
        update_refresh_timer(owner);
        return;
    }
    if (!registered) return;
    const ws::Hwnd owner = to_hwnd(*registered);
    const bool visible = shows_for_user(owner, key);
    const bool animations = ws::client_area_animation();
    const std::uint32_t color = current_refresh_bar_color();
    const RefreshClock now = clock_now();
    bool exists, announce = false;
    {
        const auto t = refresh_table();
        std::lock_guard lock(t->mutex);
        auto it = t->bars.find(key);
        exists = it != t->bars.end();
        if (exists && it->second.timing.finish) {
            auto& s = it->second;
            const double e = ms_between(s.timing.phase_start, now);
            // Before this point the bar still has its running look, so clearing `finish` is
            // enough: off at 200 ms and on again at 400 simply carries on.
            if (e >= std::max(ms_between(s.timing.phase_start, *s.timing.finish), kMinShownMs)) {
                // The completion has visibly begun: go on from the bar's current look.
                const auto frame = refresh_bar_frame(s.timing, now);
                // The bar has faded out but no tick has removed it yet. Its window is reused and
                // it starts like a new one, with a fresh sweep.
                if (frame.sweep == 2) {
                    s.timing.appear = now;
                    s.timing.start_alpha = 0;
                    s.timing.start_fill = animations ? 0 : 1;
                } else {
                    // A new phase begins with pulse 1, so the current pulse is folded into the
                    // start alpha to keep the brightness unchanged.
                    s.timing.start_alpha = frame.alpha * frame.pulse;
                    s.timing.start_fill = frame.fill;
                }
                s.timing.phase_start = now;
                s.timing.animations = animations;
                s.color = color;
            }
            s.timing.finish.reset();
            s.hidden = false;
            // A bar that began out of sight is announced by the first restart that finds it
            // visible; one already announced is not announced again.
            announce = visible && !s.announced;
            s.announced |= visible;
        }
    }
    if (!exists) {
        const auto bar = create_refresh_bar_window(owner);
        if (!bar) return;
        RefreshBarState s;
        // Without animations the fill starts at 1, its final value, so that only the alpha ramps
        // up.
        s.timing = {now, now, std::nullopt, 0, animations ? 0.0f : 1.0f, animations};
        s.owner = owner;
        s.bar = *bar;
        s.color = color;
        s.announced = visible;
        announce = visible;
        const auto t = refresh_table();
        std::lock_guard lock(t->mutex);
        t->bars.insert_or_assign(std::string(key), s);
    }
    update_refresh_timer(owner);
    if (announce) announce_refresh(owner, false);
    const auto frame = placement_frame(*registered);
    const ws::Rect surface = surface_rect_in_window(frame, key);
    const auto decoration = webview_frame_decoration(frame, key, surface);
    // Gives the bar its rectangle now. Until it has one that is not empty, the tick draws nothing.
    place_refresh_bar(*registered, key, surface, decoration.corner_radii[0], decoration.corner_radii[1]);
}

// Called for every web view placement, so a key without a bar returns early. The stored rectangle
// and radii are what the next tick draws with.
void place_refresh_bar(WindowHandle window, std::string_view key, const ws::Rect& surface, std::int32_t rl,
                       std::int32_t rr) {
    const ws::Hwnd hwnd = to_hwnd(window);
    // Window work belongs on the window's thread. The call posts itself there with a copy of the
    // key and returns.
    if (ws::window_thread(hwnd) != ws::current_thread_id()) {
        post_window_task(window, [window, key = std::string(key), surface, rl, rr] {
            place_refresh_bar(window, key, surface, rl, rr);
        });
        return;
    }
    std::optional<ws::Hwnd> moved_from, old_bar;
    {
        const auto t = refresh_table();
        std::unique_lock lock(t->mutex);
        auto it = t->bars.find(key);
        if (it == t->bars.end()) return;
        if (it->second.owner != hwnd) {
            // The lock is dropped while the new window is created, so the entry is looked up again
            // afterwards. If the bar was removed meanwhile, the new window has no user and is
            // destroyed.
            lock.unlock();
            const auto bar = create_refresh_bar_window(hwnd);
            if (!bar) return;
            lock.lock();
            it = t->bars.find(key);
            if (it == t->bars.end()) {
                lock.unlock();
                (void)ws::destroy_window(*bar);
                return;
            }
            moved_from = it->second.owner;
            old_bar = it->second.bar;
            it->second.owner = hwnd;
            it->second.bar = *bar;
            // The new window has no image yet. Clearing this makes the next tick draw it first and
            // then show it.
            it->second.shown = false;
        }
    }
    if (old_bar && ws::is_window(*old_bar)) (void)ws::destroy_window(*old_bar);
    // The former window may have lost its last bar, in which case its timer stops here.
    if (moved_from) update_refresh_timer(*moved_from);

    // Three logical pixels, at least one device pixel: 3 at 96 dpi, 5 at 144 and 6 at 192.
    const std::int32_t thickness = std::max(1, int(std::lround(3 * ws::dpi_for_window(hwnd) / 96.0)));
    ws::Rect rect{};
    // A surface no taller than the bar gets an empty rectangle, which hides the bar.
    if (surface.width() > 0 && surface.height() > 0 && thickness < surface.height())
        rect = {surface.left, surface.top, surface.right, surface.top + thickness};
    const bool empty = rect.width() <= 0 || rect.height() <= 0;
    ws::Hwnd bar{};
    bool move = false, hide = false;
    {
        const auto t = refresh_table();
        std::lock_guard lock(t->mutex);
        auto it = t->bars.find(key);
        if (it == t->bars.end()) return;
        auto& s = it->second;
        s.rect = rect;
        s.left_radius = rl, s.right_radius = rr;
        if (!empty) s.hidden = false;
        bar = s.bar;
        // Only a bar already on screen is moved here. One not yet shown gets its position from the
        // tick that first draws it.
        move = !empty && s.shown;
        hide = empty && s.shown;
        if (hide) s.shown = false;
    }
    if (move) (void)ws::set_window_pos(bar, ws::HWND_TOP, rect.left, rect.top, rect.width(), rect.height(), ws::SWP_NOACTIVATE);
    if (hide) ws::show_window(bar, ws::SW_HIDE);
    update_refresh_timer(hwnd);
}

// Collects under the lock what has to be drawn, hidden or destroyed, then does the window work
// from those copies with the lock released. The timer is updated last, when the table shows which
// bars are left.
void refresh_bar_tick(HostWindow& host_window) {
    const auto window = host_window.handle();
    struct Draw {
        ws::Hwnd bar;
        ws::Rect rect;
        std::int32_t rl, rr;
        std::uint32_t color;
        RefreshBarFrame frame;
        bool was_shown;
    };
    std::vector<Draw> draws;
    std::vector<ws::Hwnd> to_hide, finished;
    bool announce_done = false;
    const RefreshClock now = clock_now();
    {
        const auto t = refresh_table();
        std::lock_guard lock(t->mutex);
        for (auto it = t->bars.begin(); it != t->bars.end();) {
            auto& s = it->second;
            if (s.owner != window) {
                ++it;
                continue;
            }
            const bool visible = shows_for_user(window, it->first);
            const auto frame = refresh_bar_frame(s.timing, now);
            if (frame.sweep == 2) {
                finished.push_back(s.bar);
                // The end is announced only if the start was and the window can be seen now.
                // Several bars ending in the same tick give one announcement.
                announce_done |= s.announced && visible;
                it = t->bars.erase(it);
                continue;
            }
            if (visible && s.rect.width() > 0 && s.rect.height() > 0) {
                // Takes the old value of `shown` before it is set, so the drawing loop knows which
                // windows still have to be put on screen.
                draws.push_back({s.bar, s.rect, s.left_radius, s.right_radius, s.color, frame, s.shown});
                s.shown = true;
            } else {
                s.hidden = true;
                if (s.shown) to_hide.push_back(s.bar);
                s.shown = false;
            }
            ++it;
        }
    }
    for (auto bar : to_hide) ws::show_window(bar, ws::SW_HIDE);
    for (const auto& d : draws) {
        const auto image = draw_refresh_bar(d.rect.width(), d.rect.height(), d.rl, d.rr, d.color, d.frame);
        // The image is set before the window is shown, so the bar does not appear without its
        // pixels.
        if (!ws::update_layered_window(d.bar, image, std::nullopt)) continue;
        if (!d.was_shown)
            (void)ws::set_window_pos(d.bar, ws::HWND_TOP, d.rect.left, d.rect.top, d.rect.width(), d.rect.height(),
                                     ws::SWP_SHOWWINDOW | ws::SWP_NOACTIVATE);
    }
    for (auto bar : finished)
        if (ws::is_window(bar)) (void)ws::destroy_window(bar);
    if (announce_done) announce_refresh(window, true);
    update_refresh_timer(host_window);
}

// Falls back to the default colour when there is no theme, no style for the current mode or no
// accent colour in that style. The other mode's accent is not used.
std::uint32_t refresh_bar_color(const app_context::ThemeConfig* theme, bool dark) {
    if (!theme) return kRefreshBarDefaultColor;
    const auto& style = dark ? theme->dark : theme->light;
    return style && style->accent_color ? *style->accent_color : kRefreshBarDefaultColor;
}

std::uint32_t current_refresh_bar_color() {
    const auto* config = app_context::installed_app_config();
    return refresh_bar_color(config && config->theme ? &*config->theme : nullptr, chrome::chrome_is_dark());
}

void announce_refresh(ws::Hwnd window, bool done) {
    // Leaves before any text is looked up when nobody would hear the announcement.
    if (!ws::accessibility_clients_listening()) return;
    const ws::Hwnd root = ws::root(window);
    ws::AccessibilityNotification notification{
        .root = root != ws::Hwnd::Null ? root : window,
        // The text keys' table has no entry for these: the fallback is the
        // built-in table's own text, in the display language.
        .text = done ? platform::localized_text_or(
                           "pull_refresh.refreshed",
                           chrome::chrome_builtin_text(std::to_underlying(logic::BuiltinTextKey::Refreshed)))
                     : platform::localized_text_or(
                           "pull_refresh.refreshing",
                           chrome::chrome_builtin_text(std::to_underlying(logic::BuiltinTextKey::Refreshing))),
        .kind = done ? ws::NotificationKind::ActionCompleted : ws::NotificationKind::Other,
        .activity_id = "orvane.pull-refresh"};
    if (auto raised = ws::raise_notification(notification); !raised)
        log::debug(kRefreshBarLog, "refresh announcement failed: {}", ws::to_string(raised.error()));
}

// Raises the window's shown bars to the top again without moving or resizing them. Clearing
// `hidden` lets the next timer update choose the fast period for animated bars.
void reset_window_refresh_bars(ws::Hwnd window) {
    std::vector<ws::Hwnd> shown;
    {
        const auto t = refresh_table();
        std::lock_guard lock(t->mutex);
        for (auto& [key, s] : t->bars) {
            if (s.owner != window) continue;
            s.hidden = false;
            if (s.shown) shown.push_back(s.bar);
        }
    }
    for (const auto bar : shown)
        if (ws::is_window(bar))
            (void)ws::set_window_pos(bar, ws::HWND_TOP, 0, 0, 0, 0, ws::SWP_NOACTIVATE | ws::SWP_NOMOVE | ws::SWP_NOSIZE);
}

void remove_refresh_bars(HostWindow& owner_window) {
    const auto owner = owner_window.handle();
    std::vector<ws::Hwnd> bars;
    {
        const auto t = refresh_table();
        std::lock_guard lock(t->mutex);
        // The entries leave the table before their windows are destroyed, so no later tick or
        // placement can find a dead handle there.
        std::erase_if(t->bars, [&](const auto& entry) {
            if (entry.second.owner != owner) return false;
            bars.push_back(entry.second.bar);
            return true;
        });
        (void)owner_window.take<RefreshTimerPeriod>();
    }
    for (auto bar : bars)
        if (ws::is_window(bar)) (void)ws::destroy_window(bar);
}

}  // namespace orvane::windows
