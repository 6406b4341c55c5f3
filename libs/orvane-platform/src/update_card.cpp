/*
 * Decides how a pending update is offered and draws the two layered windows that offer it: a small
 * callout in a corner of the main window and a centred card with buttons. A new request is stored
 * under the prompt mutex; the host's balloon hook is asked first, and the callout takes over when
 * it declines. Clicking the callout leads to the card or the store, and the card's action button
 * launches the staged update. Each window runs a message loop on its own background thread, and a
 * generation number per window kind lets a newer opening or a close win over one still starting.
 */
#include "orvane/platform/update_card.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "banner_window.h"
#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/log/logging.h"
#include "orvane/platform/host_update.h"
#include "update_card_window.h"
#include "process_state.h"
#include "ostrel/winsys/canvas.h"
#include "ostrel/winsys/clock.h"
#include "ostrel/winsys/constants.h"
#include "ostrel/winsys/window_icon.h"
#include "ostrel/winsys/window_system.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

namespace ws = ostrel::winsys;


// Asks the card's window to close, from whichever thread; the callout uses WM_CLOSE for the same
// purpose.
constexpr std::uint32_t kCloseCard = ws::WM_APP + 3;
constexpr std::uintptr_t kFollowTimer = 1;

// A new generation; the open window (if any) is asked to close with `close`.
using Window = detail::PromptWindow detail::PromptState::*;

// Raising the number and clearing the slot under one lock covers both stages of an opening: a
// window that has claimed the slot gets the message, and one still being built finds another
// number in claim and gives up. Once 5 is returned here, a thread started with 4 can no longer
// claim.
std::uint64_t next_generation(Window which, std::uint32_t close) {
    const detail::StateRef prompt_ref;
    auto& prompt = prompt_ref->prompt;
    std::lock_guard lock(prompt.mutex);
    auto& slot = prompt.*which;
    // Posted, not destroyed here, because a window has to be torn down by the thread that runs its
    // message loop.
    if (slot.open) (void)ws::post_message(static_cast<ws::Hwnd>(slot.open), close, 0, 0);
    slot.open = 0;
    return ++slot.generation;
}
// The window becomes the open one unless a newer opening came first.
bool claim(Window which, std::uint64_t generation, ws::Hwnd hwnd) {
    const detail::StateRef prompt_ref;
    auto& prompt = prompt_ref->prompt;
    std::lock_guard lock(prompt.mutex);
    auto& slot = prompt.*which;
    // The test and the store share next_generation's lock, so a close can't slip in between them
    // unnoticed.
    if (slot.generation != generation) return false;
    slot.open = static_cast<std::uintptr_t>(hwnd);
    return true;
}
void forget(Window which, ws::Hwnd hwnd) {
    const detail::StateRef prompt_ref;
    auto& prompt = prompt_ref->prompt;
    std::lock_guard lock(prompt.mutex);
    auto& slot = prompt.*which;
    // A newer window may hold the slot by the time this one is destroyed; comparing handles leaves
    // that entry alone.
    if (slot.open == static_cast<std::uintptr_t>(hwnd)) slot.open = 0;
}

}  // namespace

bool locale_is_zh(std::string_view locale) {
    // Setting bit 0x20 folds ASCII capitals to small letters, so zh, ZH-TW and zh_CN match; the
    // size test comes first because shorter text has no second character to read.
    return locale.size() >= 2 && (locale[0] | 0x20) == 'z' && (locale[1] | 0x20) == 'h';
}

UpdateCardTexts update_card_texts(std::string_view product, std::string_view locale, bool open_store) {
    // The values are positional, so both languages must list them in the same order. open_store
    // changes just the action label and the callout's second line.
    if (locale_is_zh(locale))
        return {"Software Update", "\u7a0d\u540e", open_store ? "\u6253\u5f00\u5546\u5e97" : "\u7acb\u5373\u91cd\u542f",
                "\u66f4\u65b0\u5185\u5bb9", fmt::format("{} \u6709\u53ef\u7528\u66f4\u65b0", product),
                open_store ? "\u70b9\u51fb\u6253\u5f00\u5546\u5e97" : "\u70b9\u51fb\u5b89\u88c5"};
    return {"Software Update", "Later", open_store ? "Open Store" : "Restart Now", "What's new",
            fmt::format("{} update available", product), open_store ? "Click to open the store" : "Click to install"};
}

// The unit is picked by steps of 1024 before rounding. KB is a whole number and larger units have
// one decimal: 1536 bytes is 1.5 KB and gives "2 KB", while 1572864 gives "1.5 MB".
std::string format_update_size(std::uint64_t bytes) {
    constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < 1024ull * 1024) return fmt::format("{} KB", std::llround(double(bytes) / kKiB));
    if (bytes < 1024ull * 1024 * 1024) return fmt::format("{:.1f} MB", double(bytes) / kMiB);
    return fmt::format("{:.1f} GB", double(bytes) / kGiB);
}

// The dot appears only between two parts: version 2.1 with 1572864 bytes gives "v2.1 · 1.5 MB". A
// size of 0 still counts as present and shows "0 B"; with neither part the line is empty.
std::string update_card_subtitle(const UpdateCardRequest& r) {
    std::string s;
    if (!r.version.empty()) s = "v" + r.version;
    if (!r.version.empty() && r.size) s += " \u00b7 ";
    if (r.size) s += format_update_size(*r.size);
    return s;
}

UpdateCardRequest parse_update_card_info(std::string_view description) {
    UpdateCardRequest r;
    // The false argument makes bad JSON come back as a discarded value instead of an exception,
    // and the request then keeps its defaults. The fields below are taken one by one when their
    // type fits, so a bad one doesn't cost the others.
    const auto json = nlohmann::json::parse(description, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return r;
    if (auto it = json.find("version"); it != json.end() && it->is_string()) r.version = it->get<std::string>();
    // The sign test is needed because reading -1 as uint64_t would give a huge size.
    if (auto it = json.find("size"); it != json.end() && (it->is_number_unsigned() || (it->is_number_integer() && *it >= 0)))
        r.size = it->get<std::uint64_t>();
    // Notes that are blank after trimming are dropped, since a non-empty list is what makes
    // layout_card reserve the notes area.
    if (auto it = json.find("releaseNotes"); it != json.end() && it->is_array())
        for (const auto& note : *it)
            if (note.is_string())
                if (auto t = std::string(base::trim_white_space(note.get_ref<const std::string&>())); !t.empty()) r.release_notes.push_back(std::move(t));
    // A key that is present but not a boolean gives false; only a missing key leaves the default.
    if (auto it = json.find("openStore"); it != json.end()) r.open_store = it->is_boolean() && it->get<bool>();
    if (auto it = json.find("storeUrl"); it != json.end() && it->is_string())
        r.store_url = std::string(base::trim_white_space(it->get_ref<const std::string&>()));
    return r;
}

// The first candidate that is a regular file wins. Passing ec turns a missing folder or refused
// access into a plain no instead of an exception.
std::optional<fs::path> find_update_card_icon(const fs::path& asset_dir) {
    std::error_code ec;
    for (const fs::path& p : {asset_dir / "AppIcon.png", asset_dir / "app.orvane.browser" / "public" / "Orvane.png"})
        if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

// Kept apart from the pending request: run_callout takes product and locale from here, whereas the
// card uses those in its request.
void set_callout_identity(std::string product_name, std::string locale) {
    const detail::StateRef prompt_ref;
    auto& prompt = prompt_ref->prompt;
    std::lock_guard lock(prompt.mutex);
    prompt.callout_product = std::move(product_name);
    prompt.callout_locale = std::move(locale);
}

void install_update_balloon_hook(UpdateBalloonHook hook) {
    // An empty hook is stored as null, which balloon_shown reads as no balloon.
    auto next = hook ? std::make_shared<UpdateBalloonHook>(std::move(hook)) : nullptr;
    const detail::StateRef prompt_ref;
    auto& prompt = prompt_ref->prompt;
    std::lock_guard lock(prompt.mutex);
    prompt.balloon = std::move(next);
}

namespace {

// True only when a hook is installed and reports success. The pointer is copied under the lock and
// called after its release, so the hook can use functions that take the prompt mutex, and it stays
// alive even if another is installed meanwhile.
bool balloon_shown() {
    std::shared_ptr<UpdateBalloonHook> hook;
    {
        const detail::StateRef prompt_ref;
        auto& prompt = prompt_ref->prompt;
        std::lock_guard lock(prompt.mutex);
        hook = prompt.balloon;
    }
    return hook && *hook && (*hook)();
}

}  // namespace

void update_prompt_on_tray_ready() {
    // The hook is asked only when an update is pending. If it declines, a callout that is open or
    // waiting stays as it is.
    if (!pending_update_request() || !balloon_shown()) return;
    detail::StateRef()->prompt.host_presents = true;
    // The flag ends a callout thread still waiting for the main window; the close that follows
    // reaches one already open or about to claim.
    detail::StateRef()->prompt.callout_cancel = true;
    close_update_callout();
}

std::optional<UpdateCardRequest> pending_update_request() {
    const detail::StateRef prompt_ref;
    auto& prompt = prompt_ref->prompt;
    std::lock_guard lock(prompt.mutex);
    return prompt.pending;
}

// The request is stored before anything is shown, because the callout text and the card read it
// back from the pending slot. host_presents then records who took it: when true, the card doesn't
// wait for a main window and its Later button doesn't bring the callout back.
void present_update_prompt(UpdateCardRequest request) {
    {
        const detail::StateRef prompt_ref;
        auto& prompt = prompt_ref->prompt;
        std::lock_guard lock(prompt.mutex);
        prompt.pending = std::move(request);
    }
    if (balloon_shown()) {
        detail::StateRef()->prompt.host_presents = true;
        return;
    }
    detail::StateRef()->prompt.host_presents = false;
    show_update_callout();
}

void open_pending_store_listing() {
    std::optional<std::string> url;
    {
        const detail::StateRef prompt_ref;
        auto& prompt = prompt_ref->prompt;
        std::lock_guard lock(prompt.mutex);
        if (prompt.pending) url = prompt.pending->store_url;
    }
    // Opened from the copy, after the lock is released, so a slow launch doesn't hold up other
    // users of the prompt state.
    if (url) (void)open_store_listing_url(*url);
}

}  // namespace orvane::platform

namespace orvane::platform::update_card {
namespace {

// Layout units to pixels, cut towards zero: 14 at scale 1.25 is 17.5 and gives 17.
std::int32_t sc(double v, double scale) { return std::int32_t(v * scale); }
// Points to pixels at 72 points and 96 pixels to the inch: 12 pt is 16 px at scale 1 and 24 px at
// scale 1.5.
ws::Font font_pt(double pt, int weight, double scale) { return ws::Font{.size_px = pt * scale * 96 / 72, .weight = weight}; }
constexpr ws::Color kText = ws::Color::rgb(0x1C1C1E), kGrey = ws::Color::rgb(0x787880);

// Clear outside the window's rounded corners (the round corners the desktop would give it).
void round_window_corners(ws::Image& image, double radius) {
    for (std::int32_t y = 0; y < image.height; ++y)
        for (std::int32_t x = 0; x < image.width; ++x) {
            const bool left = x < radius, right = x >= image.width - radius;
            const bool top = y < radius, bottom = y >= image.height - radius;
            // Only pixels inside one of the four corner squares can be cut; the rest stay as
            // drawn.
            if (!(left || right) || !(top || bottom)) continue;
            const double cx = left ? radius : image.width - radius, cy = top ? radius : image.height - radius;
            // Coverage fades over about a pixel across the arc, measured at the pixel's centre.
            // With radius 8, pixel (0,0) lies 10.6 from the arc's centre and gets 0, while (2,2)
            // lies 7.78 away and gets 0.72.
            const double cover = std::clamp(radius - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0);
            std::uint32_t& p = image.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
            // In premultiplied pixels the colour has to shrink with alpha; scaling alpha alone
            // would leave colour values larger than their alpha.
            auto ch = [cover](std::uint32_t v) { return std::uint32_t(std::lround(double(v) * cover)); };
            p = ch(p >> 24) << 24 | ch((p >> 16) & 255) << 16 | ch((p >> 8) & 255) << 8 | ch(p & 255);
        }
}

}  // namespace

// Adds up in unscaled units and scales the sums. The header ends at 24 + 52 + 14 = 90, where the
// separator sits. Without notes the buttons start at 105 and the card is 159 high; with notes the
// list spans 123 to 243, the buttons start at 259 and the height is 313.
CardLayout layout_card(const UpdateCardRequest& request, double s) {
    constexpr int P = 24, W = 380;
    CardLayout l;
    l.scale = s;
    l.with_notes = !request.release_notes.empty();
    l.width = sc(W, s);
    l.icon = ws::Rect::from_xywh(sc(P, s), sc(P, s), sc(52, s), sc(52, s));
    l.title = {sc(P + 52 + 14, s), sc(P, s), sc(W - P, s), sc(P + 22, s)};
    l.subtitle = {sc(P + 52 + 14, s), sc(P + 26, s), sc(W - P, s), sc(P + 46, s)};
    const int sep = P + 52 + 14;
    // At least one pixel thick, since a scale below 1 would cut the line to nothing.
    l.separator = {sc(P, s), sc(sep, s), sc(W - P, s), sc(sep, s) + std::max(1, sc(1, s))};
    int buttons_top = sep + 1 + 14;
    if (l.with_notes) {
        l.heading = {sc(P, s), sc(sep + 14, s), sc(W - P, s), sc(sep + 14 + 16, s)};
        const int notes_top = sep + 1 + 14 + 18;
        l.notes = {sc(P, s), sc(notes_top, s), sc(W - P, s), sc(notes_top + 120, s)};
        buttons_top = notes_top + 120 + 16;
    }
    // The action button ends at the right margin and Later sits 10 units to its left, so at scale
    // 1 they start at x 236 and 106.
    l.action = ws::Rect::from_xywh(sc(W - P - 120, s), sc(buttons_top, s), sc(120, s), sc(30, s));
    l.later = ws::Rect::from_xywh(sc(W - P - 2 * 120 - 10, s), sc(buttons_top, s), sc(120, s), sc(30, s));
    l.height = sc(buttons_top + 30 + P, s);
    return l;
}

CardButton card_button_at(const CardLayout& l, ws::Point p) {
    // Left and top edges are inside, right and bottom outside, so a button 120 wide takes exactly
    // 120 columns.
    auto inside = [&p](const ws::Rect& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
    if (inside(l.action)) return CardButton::Action;
    if (inside(l.later)) return CardButton::Later;
    return CardButton::None;
}

ws::Image paint_card(const UpdateCardRequest& request, const CardLayout& l, const std::optional<ws::Image>& icon,
                     CardButton pressed, std::int32_t notes_scroll) {
    ws::Image image = ws::Image::blank(l.width, l.height);
    if (image.empty()) return image;
    const double s = l.scale;
    const auto texts = update_card_texts(request.product_name, request.locale, request.open_store);
    const auto title = font_pt(16, 600, s), body = font_pt(12, 400, s), heading = font_pt(11, 600, s);
    const std::uint32_t line = ws::TEXT_SINGLE_LINE | ws::TEXT_VCENTER | ws::TEXT_END_ELLIPSIS;
    {
        // The canvas's scope ends before round_window_corners runs, so no canvas is open on the
        // image while its pixels are edited directly.
        ws::Canvas c(image);
        c.clear(ws::Color{255, 255, 255, 255});
        // The half-pixel inset puts the middle of the one-pixel stroke on pixel centres, which
        // keeps the border sharp.
        c.stroke_rounded_rect({0.5, 0.5, l.width - 1.0, l.height - 1.0}, ws::CornerRadii::all(6 * s),
                              ws::Color::rgb(0xD6D6DA), 1);
        if (icon && !icon->empty()) c.draw_image(*icon, ws::RectF::from(l.icon));
        else c.fill_rounded_rect(ws::RectF::from(l.icon), ws::CornerRadii::all(12 * s), ws::Color::rgb(0x0A84FF));
        c.draw_text(request.product_name, ws::RectF::from(l.title), title, kText, line);
        c.draw_text(update_card_subtitle(request), ws::RectF::from(l.subtitle), body, kGrey, line);
        c.fill_rect(ws::RectF::from(l.separator), ws::Color::rgb(0xE4E4E8));
        if (l.with_notes) {
            c.draw_text(texts.notes_heading, ws::RectF::from(l.heading), heading, kGrey, line);
            std::string notes;
            // notes_height builds the same text and measures it with the same font and width; the
            // two must stay alike, or the scroll limit won't match what is drawn.
            for (const auto& n : request.release_notes) notes += (notes.empty() ? "" : "\n") + ("\u2022 " + n);
            c.save();
            c.clip(ws::RectF::from(l.notes));
            // The box is shifted up by the scroll and made 1e6 high so that it doesn't cut the
            // text itself; the clip set above does that.
            c.draw_text(notes,
                        {double(l.notes.left), double(l.notes.top - notes_scroll), double(l.notes.width()), 1e6},
                        body, kText, ws::TEXT_WORD_BREAK);
            c.restore();
        }
        auto button = [&](const ws::Rect& r, const std::string& label, ws::Color fill, ws::Color text) {
            c.fill_rounded_rect(ws::RectF::from(r), ws::CornerRadii::all(0.21 * r.height()), fill);
            c.draw_text(label, ws::RectF::from(r), body, text, ws::TEXT_SINGLE_LINE | ws::TEXT_VCENTER | ws::TEXT_CENTER);
        };
        button(l.later, texts.later, ws::Color::rgb(pressed == CardButton::Later ? 0xE1E1E6 : 0xF0F0F4),
               ws::Color::rgb(0x3C3C43));
        button(l.action, texts.action, ws::Color::rgb(pressed == CardButton::Action ? 0x0069D9 : 0x0A84FF),
               ws::Color{255, 255, 255, 255});
    }
    round_window_corners(image, 8 * s);
    return image;
}

ws::Point card_origin(const CardLayout& l, const ws::Rect& r) {
    return {(r.left + r.right) / 2 - l.width / 2, (r.top + r.bottom) / 2 - l.height / 2};
}

CalloutLayout layout_callout(double s) { return {s, sc(240, s), sc(56, s)}; }

ws::Image paint_callout(const UpdateCardTexts& texts, const CalloutLayout& l) {
    ws::Image image = ws::Image::blank(l.width, l.height);
    if (image.empty()) return image;
    const double s = l.scale;
    const std::uint32_t line = ws::TEXT_SINGLE_LINE | ws::TEXT_VCENTER | ws::TEXT_END_ELLIPSIS;
    {
        ws::Canvas c(image);
        c.clear(ws::Color::rgb(0x21262B));
        c.draw_text(texts.callout_title, ws::RectF::from(ws::Rect{sc(12, s), sc(8, s), l.width - sc(12, s), sc(26, s)}),
                    font_pt(12, 600, s), ws::Color{255, 255, 255, 255}, line);
        c.draw_text(texts.callout_line, ws::RectF::from(ws::Rect{sc(12, s), sc(28, s), l.width - sc(12, s), sc(48, s)}),
                    font_pt(11, 400, s), ws::Color::rgb(0xD2D2D6), line);
    }
    round_window_corners(image, 8 * s);
    return image;
}

// For a host whose bottom is at 800, scale 1 gives a top of 800 - 16 - 56 = 728.
ws::Point callout_origin(const CalloutLayout& l, const ws::Rect& host) {
    return {host.left + sc(16, l.scale), host.bottom - sc(16, l.scale) - l.height};
}

int update_prompt_threads() { return detail::StateRef()->prompt.threads.load(); }

}  // namespace orvane::platform::update_card

namespace orvane::platform {
namespace {

using namespace update_card;


// Waits 100 ms on the window system's clock; false when `cancelled` turns true.
bool pause_100ms(const std::atomic<bool>* cancelled) {
    // The deadline follows the window system's clock while the sleep is a real millisecond, so the
    // cancel flag is looked at often however that clock moves.
    const auto until = ws::current_clock()->now() + std::chrono::milliseconds(100);
    while (ws::current_clock()->now() < until) {
        if (cancelled && *cancelled) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !(cancelled && *cancelled);
}

// The main window, tried again every 100 ms at most 50 more times when asked.
ws::Hwnd find_main_window(bool wait, const std::atomic<bool>* cancelled) {
    ws::Hwnd host = banner::find_host_window();
    // One try has been made already; up to 50 more follow with a pause before each, about five
    // seconds in all. Cancellation and running out of tries both end in Null.
    for (int i = 0; wait && host == ws::Hwnd::Null && i < 50; ++i) {
        if (!pause_100ms(cancelled)) return ws::Hwnd::Null;
        host = banner::find_host_window();
    }
    return host;
}

// `close` is the host's stop: it closes the window as a newer opening would.
void start_thread(const char* name, std::function<void()> body, std::function<void()> close) {
    // Counted before the start, so update_prompt_threads can't read zero while a new thread has
    // yet to reach its body. The body lowers the count when done; after a failed start the body
    // never runs, so it is lowered here.
    ++detail::StateRef()->prompt.threads;
    auto started = base::background_threads().start(
        {name},
        [body = std::move(body)] {
            body();
            --detail::StateRef()->prompt.threads;
        },
        std::move(close));
    if (!started) --detail::StateRef()->prompt.threads;
}

// Owned by the card's window through its user data: run_card hands it over and WM_DESTROY deletes
// it, both on the card's thread, so it has no lock.
struct CardState {
    UpdateCardRequest request;
    CardLayout layout;
    std::optional<ws::Image> icon;
    ws::Hwnd host = ws::Hwnd::Null;
    CardButton pressed = CardButton::None;
    std::int32_t scroll = 0;
    // Redraws the whole card and passes the window's present corner, so a repaint doesn't move it.
    void paint(ws::Hwnd hwnd) {
        (void)ws::update_layered_window(hwnd, paint_card(request, layout, icon, pressed, scroll),
                                        ws::Point{ws::window_rect(hwnd).left, ws::window_rect(hwnd).top});
    }
};

CardState* card_of(ws::Hwnd hwnd) { return reinterpret_cast<CardState*>(ws::user_data(hwnd)); }

std::int32_t notes_height(const CardState& s) {
    std::string notes;
    for (const auto& n : s.request.release_notes) notes += (notes.empty() ? "" : "\n") + ("\u2022 " + n);
    return ws::measure_text(notes, font_pt(12, 400, s.layout.scale), s.layout.notes.width()).height;
}

ws::LResult card_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    // Null until run_card has stored the pointer and again after WM_DESTROY has cleared it, so the
    // cases that use the state test it first.
    CardState* s = card_of(hwnd);
    const ws::Point point{ws::lparam_x(l), ws::lparam_y(l)};
    switch (msg) {
        case ws::WM_LBUTTONDOWN:
            if (!s) return 0;
            s->pressed = card_button_at(s->layout, point);
            // Capture brings the button-up here even when the pointer has left the window, so the
            // pressed look can be undone.
            if (s->pressed != CardButton::None) (void)ws::set_capture(hwnd);
            s->paint(hwnd);
            return 0;
        case ws::WM_LBUTTONUP: {
            if (!s) return 0;
            // Cleared before the repaint so that the button is drawn released. The action runs
            // only if the release lands on the button that was pressed; dragging off it cancels
            // the click.
            const CardButton was = std::exchange(s->pressed, CardButton::None);
            (void)ws::release_capture();
            s->paint(hwnd);
            if (was == CardButton::None || card_button_at(s->layout, point) != was) return 0;
            if (was == CardButton::Later) {
                (void)ws::destroy_window(hwnd);
                // The destroy has run WM_DESTROY and deleted the state, so nothing from here on
                // may use s.
                if (!detail::StateRef()->prompt.host_presents) show_update_callout();
                return 0;
            }
            // Read again at the click, since a newer request may have replaced the one this card
            // shows. show_update_card opens no card for a store request, so the store branch
            // serves one that arrived while the card was open.
            const auto pending = pending_update_request();
            if (pending && pending->open_store) {
                open_pending_store_listing();
                (void)ws::destroy_window(hwnd);
                return 0;
            }
            // On success the host exits; otherwise the card stays for another try.
            (void)launch_staged_update();
            return 0;
        }
        case ws::WM_MOUSEWHEEL: {
            if (!s || !s->layout.with_notes) return 0;
            // The high half of w is a signed delta, 120 to a notch; the 16-bit cast keeps a
            // downward turn negative.
            const auto delta = std::int16_t(std::uint32_t(w) >> 16);
            const std::int32_t most = std::max(0, notes_height(*s) - s->layout.notes.height());
            // One notch down is -120 and adds 18 scaled units, two add 36. The limit is the text
            // height beyond the visible area, or 0 when the notes fit.
            s->scroll = std::clamp(s->scroll - delta / 120 * sc(18, s->layout.scale), 0, most);
            s->paint(hwnd);
            return 0;
        }
        case ws::WM_TIMER:
            if (s && w == kFollowTimer && s->host != ws::Hwnd::Null && ws::is_window(s->host)) {
                // The card follows the main window by polling, and is moved only when its place
                // has changed, without taking focus or changing the stacking order.
                const ws::Point at = card_origin(s->layout, banner::reference_rect(s->host));
                const ws::Rect now = ws::window_rect(hwnd);
                if (at.x != now.left || at.y != now.top)
                    (void)ws::set_window_pos(hwnd, ws::Hwnd::Null, at.x, at.y, 0, 0,
                                       ws::SWP_NOSIZE | ws::SWP_NOZORDER | ws::SWP_NOACTIVATE);
            }
            return 0;
        case kCloseCard: (void)ws::destroy_window(hwnd); return 0;
        case ws::WM_DESTROY: {
            forget(&detail::PromptState::card, hwnd);
            // set_user_data returns the old pointer while clearing it, so the state has one owner,
            // deleted at the end of this block. The quit message then ends run_message_loop and
            // with it the thread's work.
            std::unique_ptr<CardState> owned(reinterpret_cast<CardState*>(ws::set_user_data(hwnd, 0)));
            ws::post_quit_message(0);
            return 0;
        }
        default: break;
    }
    return ws::def_window_proc(hwnd, msg, w, l);
}

void run_card(UpdateCardRequest request, bool wait_for_main, std::uint64_t generation) {
    (void)ws::register_class({"OvUpdateCardClass", 0, &card_proc, std::nullopt, ws::CursorId::Arrow});
    auto state = std::make_unique<CardState>();
    // If no main window is found the card still opens, unowned and staying where it is, unlike the
    // callout, which gives up.
    state->host = find_main_window(wait_for_main, nullptr);
    state->layout = layout_card(request, banner::scale_for(state->host));
    const std::int32_t side = std::max(1, sc(64, state->layout.scale));
    // The request's icon file is preferred, then the main window's big icon; with neither,
    // paint_card fills a plain rounded square.
    if (request.icon_path) state->icon = banner::load_banner_icon(*request.icon_path, side);
    if (!state->icon && state->host != ws::Hwnd::Null)
        if (auto big = ws::window_icon(state->host, ws::IconKind::Big)) state->icon = *big;
    // Moved only now, because the layout and the icon path above are read from it.
    state->request = std::move(request);

    ws::CreateParams p;
    p.class_name = "OvUpdateCardClass";
    p.title = "Software Update";
    p.style = ws::WS_POPUP;
    p.ex_style = ws::WS_EX_TOOLWINDOW | ws::WS_EX_LAYERED;
    const ws::Point at = card_origin(state->layout, banner::reference_rect(state->host));
    p.x = at.x;
    p.y = at.y;
    p.width = state->layout.width;
    p.height = state->layout.height;
    p.owner = state->host;
    const auto made = ws::create_window(p);
    if (!made) return;
    const ws::Hwnd hwnd = *made;
    CardState* s = state.get();
    // From here the window owns the state, and a destroy frees it through WM_DESTROY; s stays
    // valid until then.
    ws::set_user_data(hwnd, reinterpret_cast<std::uintptr_t>(state.release()));
    // A close requested during the setup shows up as a changed generation. One requested after the
    // claim is posted, and waits in the queue until the loop below runs.
    if (!claim(&detail::PromptState::card, generation, hwnd)) {
        (void)ws::destroy_window(hwnd);
        ws::Message m;
        while (ws::peek_message(m)) {}  // the quit the destroy posted
        return;
    }
    s->paint(hwnd);
    ws::show_window(hwnd, ws::SW_SHOWNOACTIVATE);
    (void)ws::set_timer(hwnd, kFollowTimer, 30);
    ws::run_message_loop();
}

struct CalloutState {
    UpdateCardTexts texts;
    CalloutLayout layout;
    ws::Hwnd host = ws::Hwnd::Null;
};

ws::LResult callout_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    auto* s = reinterpret_cast<CalloutState*>(ws::user_data(hwnd));
    switch (msg) {
        case ws::WM_LBUTTONDOWN:
        case ws::WM_LBUTTONDBLCLK:
            (void)ws::destroy_window(hwnd);
            // The state went with the window; this call needs only the pending request.
            show_update_card();
            return 0;
        case ws::WM_CLOSE: (void)ws::destroy_window(hwnd); return 0;
        case ws::WM_TIMER:
            if (s && w == kFollowTimer && ws::is_window(s->host)) {
                const ws::Point at = callout_origin(s->layout, ws::window_rect(s->host));
                const ws::Rect now = ws::window_rect(hwnd);
                if (at.x != now.left || at.y != now.top)
                    (void)ws::set_window_pos(hwnd, ws::Hwnd::Null, at.x, at.y, 0, 0,
                                       ws::SWP_NOSIZE | ws::SWP_NOZORDER | ws::SWP_NOACTIVATE);
            }
            return 0;
        case ws::WM_DESTROY: {
            forget(&detail::PromptState::callout, hwnd);
            std::unique_ptr<CalloutState> owned(reinterpret_cast<CalloutState*>(ws::set_user_data(hwnd, 0)));
            ws::post_quit_message(0);
            return 0;
        }
        default: break;
    }
    return ws::def_window_proc(hwnd, msg, w, l);
}

void run_callout(std::uint64_t generation) {
    (void)ws::register_class({"OvUpdateCalloutClass", ws::CS_DBLCLKS, &callout_proc, std::nullopt, ws::CursorId::Hand});
    // Held while the callout is open: its wait reads the cancel flag.
    const detail::HeldStateRef owner;
    // Callouts share this one flag, so a later show_update_callout may clear it while an older
    // thread still waits; the generation then makes the older one fail its claim.
    const std::atomic<bool>& cancelled = owner->prompt.callout_cancel;
    const ws::Hwnd host = find_main_window(true, &cancelled);
    // The flag may turn true just after the window was found, so it is read again here and once
    // more before the claim.
    if (host == ws::Hwnd::Null || cancelled) return;
    auto state = std::make_unique<CalloutState>();
    state->host = host;
    state->layout = layout_callout(banner::scale_for(host));
    {
        const detail::StateRef prompt_ref;
        auto& prompt = prompt_ref->prompt;
        std::lock_guard lock(prompt.mutex);
        const bool store = prompt.pending && prompt.pending->open_store;
        state->texts = update_card_texts(prompt.callout_product, prompt.callout_locale, store);
    }
    ws::CreateParams p;
    p.class_name = "OvUpdateCalloutClass";
    p.title = "Update";
    p.style = ws::WS_POPUP;
    p.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_TOOLWINDOW | ws::WS_EX_LAYERED;
    const ws::Point at = callout_origin(state->layout, ws::window_rect(host));
    p.x = at.x;
    p.y = at.y;
    p.width = state->layout.width;
    p.height = state->layout.height;
    p.owner = host;
    const auto made = ws::create_window(p);
    if (!made) return;
    const ws::Hwnd hwnd = *made;
    // Painted while state still owns the texts and layout; the release below gives them to the
    // window.
    const ws::Image picture = paint_callout(state->texts, state->layout);
    ws::set_user_data(hwnd, reinterpret_cast<std::uintptr_t>(state.release()));
    if (cancelled || !claim(&detail::PromptState::callout, generation, hwnd)) {
        (void)ws::destroy_window(hwnd);
        ws::Message m;
        while (ws::peek_message(m)) {}  // the quit the destroy posted
        return;
    }
    (void)ws::update_layered_window(hwnd, picture, at);
    ws::show_window(hwnd, ws::SW_SHOWNOACTIVATE);
    (void)ws::set_timer(hwnd, kFollowTimer, 30);
    ws::run_message_loop();
}

}  // namespace

void show_update_card() {
    auto pending = pending_update_request();
    if (!pending) return;
    // A store update needs no card: the listing is opened straight away.
    if (pending->open_store) {
        open_pending_store_listing();
        return;
    }
    const std::uint64_t generation = next_generation(&detail::PromptState::card, kCloseCard);
    // When the host presents the update, the main window is looked for once and the card opens
    // even without it.
    const bool wait = !detail::StateRef()->prompt.host_presents;
    start_thread(
        "orvane-upd-card",
        [request = std::move(*pending), wait, generation]() mutable { run_card(std::move(request), wait, generation); },
        [] { (void)next_generation(&detail::PromptState::card, kCloseCard); });
}

void show_update_callout() {
    // Cleared before the thread starts; an earlier cancel would otherwise end the new callout at
    // once.
    detail::StateRef()->prompt.callout_cancel = false;
    const std::uint64_t generation = next_generation(&detail::PromptState::callout, ws::WM_CLOSE);
    start_thread("orvane-upd-call", [generation] { run_callout(generation); }, [] {
        // Both steps are needed: the flag ends the wait for the main window, and the new
        // generation closes or refuses the window itself.
        detail::StateRef()->prompt.callout_cancel = true;
        (void)next_generation(&detail::PromptState::callout, ws::WM_CLOSE);
    });
}

// Leaves the cancel flag alone, so a thread still waiting for the main window goes on waiting but
// then fails its claim.
void close_update_callout() {
    (void)next_generation(&detail::PromptState::callout, ws::WM_CLOSE);
}

}  // namespace orvane::platform
