/*
 * Draws a popup menu into a layered window and pumps messages until an entry is chosen or the menu
 * is dismissed. The state of one run lives on the stack of track and is published through a
 * thread-local pointer, which the window procedure and the accessibility callback use. They only
 * record an outcome and set done; the loop then takes the window down and returns the result.
 * Posted requests and menu-bar menus share this path, a bar context adding mnemonics and moves
 * between titles. The layout is computed once, and painting, hit testing and accessibility all
 * read it.
 */
#include "chrome_ui/native_popup_menu.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_accessible_items.h"
#include "chrome_ui/chrome_actions_host.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace rt = shell::runtime;
using chrome::scale_by_dpi;
using namespace std::chrono_literals;

// Logical pixels, scaled where they are used. The label starts at 44: the check column of 24, the
// icon of 16 and a gap of 4.
constexpr std::int32_t kMenuRow = 28;
constexpr std::int32_t kMenuSeparator = 9;
constexpr std::int32_t kMenuPadding = 4;
constexpr std::int32_t kMenuMinWidth = 160;
constexpr std::int32_t kCheckColumn = 24;
constexpr std::int32_t kMenuIconSide = 16;
constexpr std::int32_t kLabelLeft = 44;

// The state of one shown menu. Positions in hovered and chosen index items, and layout.rows has
// the same order and length. A dismissal sets done and leaves chosen and switch_to empty.
struct MenuRun {
    ws::Hwnd window = ws::Hwnd::Null;
    std::vector<rt::PopupMenuItem> items;
    PopupMenuLayout layout;
    std::optional<std::size_t> hovered;
    std::optional<std::size_t> chosen;
    bool done = false;
    // Borrowed from the caller, so the context must outlive the wait.
    const MenuBarContext* bar = nullptr;  // set for a menu of the app menu bar
    std::optional<std::size_t> switch_to;
    std::shared_ptr<DrawnItems> accessible;  // the entries as assistive programs read them
};
// Set only while track waits. It points to a local of track, so it must be cleared before that
// returns; while it is set, a second menu on this thread is refused.
thread_local MenuRun* t_menu = nullptr;

bool selectable(const rt::PopupMenuItem& item) { return !item.separator && item.enabled; }

}  // namespace

// "&Save && E&xit" gives the text "Save & Exit", underline position 0 and key S: the first mark
// with a key wins, and later marks are just removed. Positions are byte offsets into the stripped
// text.
MnemonicLabel mnemonic_label(std::string_view label) {
    MnemonicLabel out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // An ampersand at the very end has nothing to mark and stays as text.
        if (label[i] == '&' && i + 1 < label.size()) {
            ++i;  // "&&" is one ampersand; "&x" marks x
            if (label[i] != '&' && !out.key) {
                out.underline_at = out.text.size();
                // A marked character that is no letter or digit is underlined but gets no key. The
                // cast is needed because isalnum is undefined for negative char values.
                if (std::isalnum(static_cast<unsigned char>(label[i])))
                    out.key = static_cast<std::uint32_t>(std::toupper(static_cast<unsigned char>(label[i])));
            }
        }
        out.text += label[i];
    }
    return out;
}

void draw_mnemonic_label(ws::Canvas& canvas, std::string_view label, const ws::Rect& box, std::uint32_t rgb,
                         std::uint32_t extra_flags) {
    const auto parsed = mnemonic_label(label);
    chrome::draw_chrome_text(canvas, parsed.text, box, rgb, extra_flags);
    if (!parsed.underline_at || *parsed.underline_at >= parsed.text.size()) return;
    // The marked letter is underlined where the centred single line puts it.
    const auto font = chrome::chrome_font();
    const auto whole = ws::measure_text(parsed.text, font);
    const std::int32_t before = ws::measure_text(parsed.text.substr(0, *parsed.underline_at), font).width;
    const std::int32_t letter =
        ws::measure_text(parsed.text.substr(*parsed.underline_at, 1), font).width;
    // For a box starting at 100, 80 wide, with centred text 40 wide, the text starts at 120. If 10
    // pixels precede the letter and it is 6 wide, the line runs from 130 to 136.
    const std::int32_t left = (extra_flags & ws::TEXT_CENTER) ? box.left + (box.width() - whole.width) / 2 : box.left;
    // The bottom of the vertically centred text: a box 28 high with text 16 high gives 22 below
    // the box's top, and the line fills the pixel row above that.
    const std::int32_t base = box.top + (box.height() + whole.height) / 2;
    chrome::fill_rect_solid(canvas, {left + before, base - 1, left + before + letter, base}, rgb);
}

namespace {

ws::Image render_menu(const MenuRun& run) {
    const auto palette = chrome::chrome_palette();
    const ws::Rect& w = run.layout.window;
    ws::Image image = ws::Image::blank(w.width(), w.height());
    ws::Canvas canvas(image);
    // The second fill is one pixel smaller on each side, which leaves the first visible as the
    // border.
    chrome::fill_rect_solid(canvas, {0, 0, w.width(), w.height()}, palette.separator);
    chrome::fill_rect_solid(canvas, {1, 1, w.width() - 1, w.height() - 1}, palette.surface_background);
    const std::int32_t icon_side = scale_by_dpi(kMenuIconSide);
    for (std::size_t i = 0; i < run.items.size(); ++i) {
        const auto& item = run.items[i];
        const ws::Rect& row = run.layout.rows[i];
        if (item.separator) {
            const std::int32_t mid = row.top + row.height() / 2;
            chrome::fill_rect_solid(canvas, {row.left + scale_by_dpi(8), mid, row.right - scale_by_dpi(8), mid + 1},
                                    palette.separator);
            continue;
        }
        if (run.hovered == i && item.enabled)
            chrome::fill_rounded_rect(canvas, row, scale_by_dpi(4), 0xFF000000u | palette.control_background);
        const std::uint32_t text = item.enabled ? palette.foreground : palette.muted_foreground;
        if (item.checked)
            chrome::draw_chrome_text(canvas, "\u2713", {row.left, row.top, row.left + scale_by_dpi(kCheckColumn), row.bottom},
                                     text, ws::TEXT_CENTER);
        if (item.icon != rt::kNoChromeIcon) {
            // An icon without a glyph leaves its column blank; labels stay aligned, since their
            // left edge is fixed.
            if (auto glyph = chrome::glyph_bitmap(chrome::ChromeGlyph(item.icon), std::uint32_t(icon_side), text)) {
                const ws::Rect box{row.left + scale_by_dpi(kCheckColumn), row.top + (row.height() - icon_side) / 2,
                                   row.left + scale_by_dpi(kCheckColumn) + icon_side,
                                   row.top + (row.height() - icon_side) / 2 + icon_side};
                (void)chrome::draw_icon_image(canvas, *glyph, box);
            }
        }
        const ws::Rect label_box{row.left + scale_by_dpi(kLabelLeft), row.top, row.right - scale_by_dpi(12), row.bottom};
        if (run.bar)
            draw_mnemonic_label(canvas, item.label, label_box, text);
        else
            chrome::draw_chrome_text(canvas, item.label, label_box, text);
    }
    return image;
}

// The entries as menu items by their labels, the hovered one focused.
std::vector<ws::AccessibleItem> accessible_entries(const MenuRun& run) {
    std::vector<ws::AccessibleItem> out;
    for (std::size_t i = 0; i < run.items.size() && i < run.layout.rows.size(); ++i) {
        const auto& entry = run.items[i];
        if (entry.separator) continue;
        ws::AccessibleItem item;
        // The id is the position in items, not in this list, because choose_pressed indexes items
        // with it. An entry, a separator and an entry give ids 0 and 2.
        item.id = std::uint32_t(i);
        item.role = ws::AccessibleItemRole::MenuItem;
        item.name = mnemonic_label(entry.label).text;
        item.rect = run.layout.rows[i];
        item.focused = run.hovered == i;
        item.checked = entry.checked;
        item.enabled = entry.enabled;
        out.push_back(std::move(item));
    }
    return out;
}

// Refreshes the picture and the accessible entries from the same state, so it has to follow each
// change of hovered.
void repaint(const MenuRun& run) {
    (void)ws::update_layered_window(run.window, render_menu(run), ws::Point{run.layout.window.left, run.layout.window.top});
    if (run.accessible) run.accessible->update(run.window, accessible_entries(run));
}

// A press from an assistive program chooses the entry, as a click on it does.
void choose_pressed(ws::Hwnd window, const ws::AccessibleItem& item) {
    // The callback gets no run, so the running menu is looked up and must own the window. Ids out
    // of range, separators and disabled entries are ignored.
    MenuRun* run = t_menu;
    if (!run || run->window != window || item.id >= run->items.size() || !selectable(run->items[item.id])) return;
    run->chosen = item.id;
    run->done = true;
}

// Also finds separators and disabled entries; callers filter with selectable.
std::optional<std::size_t> row_at(const MenuRun& run, std::int32_t x, std::int32_t y) {
    for (std::size_t i = 0; i < run.layout.rows.size(); ++i)
        if (chrome::rect_contains_point(run.layout.rows[i], x, y)) return i;
    return std::nullopt;
}

// Moves the highlight to the next selectable entry, wrapping at both ends and trying each entry at
// most once, so a menu with nothing selectable is left as it was.
void step_hover(MenuRun& run, int by) {
    const auto n = std::int64_t(run.items.size());
    // Starts just outside the list when nothing is highlighted, so Down reaches the first entry
    // and Up the last.
    std::int64_t at = run.hovered ? std::int64_t(*run.hovered) : (by > 0 ? -1 : n);
    for (std::int64_t k = 0; k < n; ++k) {
        // Adding n keeps the remainder from going negative: Up from 0 among 5 entries gives (0 - 1
        // + 5) % 5 = 4.
        at = (at + by + n) % n;
        if (selectable(run.items[std::size_t(at)])) {
            run.hovered = std::size_t(at);
            repaint(run);
            return;
        }
    }
}

// The bar's title under a point of the menu's client, when it is another menu's.
std::optional<std::size_t> bar_title_at(const MenuRun& run, std::int32_t x, std::int32_t y) {
    // The titles are in screen pixels while mouse messages carry client pixels. Capture delivers
    // points outside the menu too, which is how a title can be met here. Requires run.bar.
    const ws::Point p{run.layout.window.left + x, run.layout.window.top + y};
    for (std::size_t k = 0; k < run.bar->titles.size(); ++k)
        if (chrome::rect_contains_point(run.bar->titles[k], p.x, p.y)) return k;
    return std::nullopt;
}

bool over_own_title(const MenuRun& run, std::int32_t x, std::int32_t y) {
    return bar_title_at(run, x, y) == run.bar->open;
}

// Hovering another title of the bar while a menu is open opens that one instead.
bool over_other_title(MenuRun& run, std::int32_t x, std::int32_t y) {
    const auto title = bar_title_at(run, x, y);
    if (!title || *title == run.bar->open) return false;
    // Ends this menu without a choice; the caller of track_menu_bar_popup learns from switch_to
    // which title to open next.
    run.switch_to = title;
    run.done = true;
    return true;
}

void switch_menu(MenuRun& run, int by) {
    const auto n = std::int64_t(run.bar->titles.size());
    // With a single title the step would lead back to the menu already open.
    if (n < 2) return;
    run.switch_to = std::size_t((std::int64_t(run.bar->open) + by + n) % n);
    run.done = true;
}

// A letter marked with "&" chooses its entry at once; the first one wins.
void choose_by_mnemonic(MenuRun& run, std::uint32_t vk) {
    for (std::size_t i = 0; i < run.items.size(); ++i) {
        // Keys are upper case, as the virtual-key codes of letters are. An entry without a mark
        // has no key and so never equals vk.
        if (!selectable(run.items[i]) || mnemonic_label(run.items[i].label).key != vk) continue;
        run.chosen = i;
        run.done = true;
        return;
    }
}

ws::LResult menu_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    MenuRun* run = t_menu;
    // Messages sent while the window is being created, or after track has cleared the pointer,
    // have no run to act on.
    if (!run || run->window != hwnd) return ws::def_window_proc(hwnd, msg, w, l);
    const ws::Rect client{0, 0, run->layout.window.width(), run->layout.window.height()};
    switch (msg) {
        case ws::WM_MOUSEMOVE: {
            if (run->bar && over_other_title(*run, ws::lparam_x(l), ws::lparam_y(l))) return 0;
            const auto row = row_at(*run, ws::lparam_x(l), ws::lparam_y(l));
            // Separators and disabled entries clear the highlight; the repaint below is skipped
            // while the pointer stays on the same entry.
            const auto hovered = row && selectable(run->items[*row]) ? row : std::nullopt;
            if (hovered != run->hovered) {
                run->hovered = hovered;
                repaint(*run);
            }
            return 0;
        }
        case ws::WM_LBUTTONDOWN:
        case ws::WM_RBUTTONDOWN:
            // Capture sends presses outside the menu here, with coordinates beyond the client
            // rectangle.
            if (!chrome::rect_contains_point(client, ws::lparam_x(l), ws::lparam_y(l))) run->done = true;
            return 0;
        case ws::WM_LBUTTONUP: {
            const std::int32_t x = ws::lparam_x(l), y = ws::lparam_y(l);
            if (!chrome::rect_contains_point(client, x, y)) {
                // The release of the press that opened a bar menu leaves it open.
                if (!run->bar || !over_own_title(*run, x, y)) run->done = true;
            } else if (const auto row = row_at(*run, x, y); row && selectable(run->items[*row])) {
                // The release chooses, wherever the press began, so a press on the bar can be
                // dragged onto an entry.
                run->chosen = row;
                run->done = true;
            }
            return 0;
        }
        case ws::WM_KEYDOWN:
        // Keys pressed with Alt arrive as system keys; handling both lets a mnemonic work with or
        // without Alt.
        case ws::WM_SYSKEYDOWN:
            if (w == ws::VK_ESCAPE) run->done = true;
            else if (w == ws::VK_RETURN && run->hovered) run->chosen = run->hovered, run->done = true;
            else if (w == ws::VK_DOWN) step_hover(*run, 1);
            else if (w == ws::VK_UP) step_hover(*run, -1);
            else if (run->bar && (w == ws::VK_LEFT || w == ws::VK_RIGHT)) switch_menu(*run, w == ws::VK_LEFT ? -1 : 1);
            else if (run->bar) choose_by_mnemonic(*run, static_cast<std::uint32_t>(w));
            return 0;
        case ws::WM_CAPTURECHANGED:
            // lparam names the window gaining the capture. Once another window has it, clicks
            // elsewhere no longer reach the menu, so the menu closes.
            if (static_cast<ws::Hwnd>(static_cast<std::uintptr_t>(l)) != hwnd) run->done = true;
            return 0;
        default: return ws::def_window_proc(hwnd, msg, w, l);
    }
}

bool register_menu_class() {
    if (ws::class_registered(kPopupMenuClass)) return true;
    auto registered = ws::register_class({std::string(kPopupMenuClass), 0, &menu_proc, std::nullopt, ws::CursorId::Arrow});
    // A class that came to exist after the check above is as good as one registered here.
    return registered || registered.error() == ws::Error::ClassExists;
}

class NativePopupMenuPresenter final : public rt::PopupMenuPresenter {
public:
    void show(rt::PopupMenuRequest request) override {
        // Read before the call, because the lambda moves request and the order in which arguments
        // are evaluated is not specified.
        const auto window = request.window;
        (void)post_window_task(window, [request = std::move(request)] {
            // A dismissed menu drops the callback uncalled.
            if (const auto chosen = track_native_popup_menu(request); chosen && request.chosen) request.chosen(*chosen);
        });
    }
};

}  // namespace

// Measures with the calling thread's DPI scope, so the scope must be set before the call, as track
// does.
PopupMenuLayout popup_menu_layout(const std::vector<rt::PopupMenuItem>& items, ws::Point at, const ws::Rect& work) {
    PopupMenuLayout out;
    std::int32_t width = scale_by_dpi(kMenuMinWidth);
    const auto font = chrome::chrome_font();
    for (const auto& item : items)
        if (!item.separator)
            width = std::max(width, ws::measure_text(item.label, font).width + scale_by_dpi(kLabelLeft) + scale_by_dpi(24));
    std::int32_t y = scale_by_dpi(kMenuPadding);
    for (const auto& item : items) {
        // Two entries around a separator give a height of 4 + 28 + 9 + 28 + 4 = 73 at 96 DPI.
        const std::int32_t h = scale_by_dpi(item.separator ? kMenuSeparator : kMenuRow);
        out.rows.push_back({scale_by_dpi(kMenuPadding), y, width - scale_by_dpi(kMenuPadding), y + h});
        y += h;
    }
    const std::int32_t height = y + scale_by_dpi(kMenuPadding);
    // Kept on the work area: flipped above or left of the point when it would run off.
    std::int32_t x = at.x, top = at.y;
    // With a work area ending at 1920 and a menu 160 wide, a point at 1850 flips the menu to 1690,
    // its right edge on the point. A point at 2000 gives 1760, flush with the work area.
    if (x + width > work.right) x = std::max(work.left, std::min(at.x - width, work.right - width));
    if (top + height > work.bottom) top = std::max(work.top, std::min(at.y - height, work.bottom - height));
    // Covers points left of or above the work area. A menu larger than the area keeps its top-left
    // corner visible and runs off the far sides.
    out.window = ws::Rect::from_xywh(std::max(x, work.left), std::max(top, work.top), width, height);
    return out;
}

namespace {

MenuBarTrack track(const rt::PopupMenuRequest& request, const MenuBarContext* bar) {
    const ws::Hwnd owner = to_hwnd(request.window);
    // Each refusal returns an empty result, which the caller cannot tell from a dismissal.
    if (request.items.empty() || !ws::is_window(owner) || t_menu || !register_menu_class()) return {};
    // Must come before the layout and last through the loop: repaints scale icons and insets
    // again, and these have to match the rows.
    chrome::WindowDpiScope dpi(owner);
    const ws::Point at{request.screen_x, request.screen_y};
    const auto monitor = ws::monitor_from_point(at, ws::MONITOR_DEFAULTTONEAREST);
    MenuRun run;
    run.bar = bar;
    run.items = request.items;
    run.layout = popup_menu_layout(run.items, at, monitor ? monitor->work : ws::Rect{0, 0, 1920, 1080});
    ws::CreateParams params;
    params.class_name = std::string(kPopupMenuClass);
    params.style = ws::WS_POPUP;
    // Layered, because update_layered_window supplies the whole picture; a tool window stays out
    // of the taskbar.
    params.ex_style = ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW | ws::WS_EX_TOPMOST;
    params.x = run.layout.window.left;
    params.y = run.layout.window.top;
    params.width = run.layout.window.width();
    params.height = run.layout.window.height();
    params.owner = owner;
    auto window = ws::create_window(params);
    if (!window) return {};  // the request is dropped: no choice is reported
    run.window = *window;
    // From here menu_proc handles the window's messages, so window, items and layout must already
    // be filled in.
    t_menu = &run;
    run.accessible = std::make_shared<DrawnItems>(&choose_pressed);
    (void)ws::set_accessible_items(run.window, run.accessible);
    // Draws the picture before the window is shown, so it does not appear empty.
    repaint(run);
    (void)ws::set_window_pos(run.window, ws::HWND_TOPMOST, 0, 0, 0, 0,
                             ws::SWP_SHOWWINDOW | ws::SWP_NOMOVE | ws::SWP_NOSIZE);
    // Focus brings the keys to menu_proc, and the capture taken next brings the clicks outside the
    // menu.
    const ws::Hwnd focused_before = ws::set_focus(run.window);
    (void)ws::set_capture(run.window);
    ws::set_menu_mode(true);
    while (!run.done && ws::is_window(run.window) && ws::is_window(owner)) {
        // The timeout makes the loop look again at whether the windows still exist and whether the
        // thread is quitting, even if no message sets done.
        if (ws::pump_until([&] { return run.done || !ws::is_window(owner); }, 100ms)) break;
        ws::Message quit;
        // WM_QUIT is only looked at and stays queued, so the thread's outer message loop still
        // receives it.
        if (ws::peek_message(quit, ws::Hwnd::Null, ws::WM_QUIT, ws::WM_QUIT, ws::PM_NOREMOVE)) break;
    }
    ws::set_menu_mode(false);
    // Cleared before the capture is released and the window destroyed, so the messages these send
    // go to the default procedure and no longer touch run.
    t_menu = nullptr;
    // Another window may have taken the capture by now, and it must keep it.
    if (ws::capture() == run.window) (void)ws::release_capture();
    if (ws::is_window(run.window)) (void)ws::destroy_window(run.window);
    // The keys go back where they went before the menu took them.
    if (ws::focus() == ws::Hwnd::Null || ws::focus() == run.window)
        (void)ws::set_focus(ws::is_window(focused_before) ? focused_before : owner);
    return {run.chosen, run.switch_to};
}

}  // namespace

std::optional<std::size_t> track_native_popup_menu(const rt::PopupMenuRequest& request) {
    return track(request, nullptr).chosen;
}

MenuBarTrack track_menu_bar_popup(const rt::PopupMenuRequest& request, const MenuBarContext& bar) {
    return track(request, &bar);
}

std::optional<ws::Hwnd> shown_popup_menu() {
    if (!t_menu) return std::nullopt;
    return t_menu->window;
}

void install_native_popup_menus() {
    rt::install_popup_menu_presenter(std::make_shared<NativePopupMenuPresenter>());
    install_host_chrome_actions();
}

}  // namespace orvane::windows
