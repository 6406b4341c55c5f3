/*
 * Builds and shows a modal About box that paints its own content. The text and icon are gathered
 * into an AboutContent, which show_about_box stores as a record of the new window; painting and
 * mouse handling then read copies of that record. Both also compute the same layout, so the button
 * reacts where it is drawn. show_about_box disables the owner, runs a message loop until the box
 * is destroyed, and then gives the owner back its input and focus.
 */
#include "host/about_box.h"

#include <chrono>
#include <mutex>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/menu.h>
#include <ostrel/winsys/window_system.h>

#include "host/app_window_icon.h"
#include "host/window_host.h"
#include "orvane/app_context/app_context.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/webview/ui_thread.h"
#include "orvane/platform/localized_text.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::Hwnd;
using chrome::scale_by_dpi;

constexpr std::string_view kAboutLog = "orvane_windows_sdk::window_host";

// Used for both the menu item and the box title, so the two always read the same.
std::string about_text() { return platform::localized_text_or("common.about", "About"); }


// The box's parts in its client pixels, at the calling thread's DPI scope.
struct AboutLayout {
    ws::Size size;
    ws::Rect caption, icon, instruction, content, ok;
};
// The caller must have a WindowDpiScope open, or the sizes come out for the wrong scale. At 100%
// the box is 400x184, the icon takes (16,48) to (48,80), text starts at 64 with an icon or 16
// without, and the button takes (296,140) to (384,168).
AboutLayout about_layout(bool with_icon) {
    AboutLayout l;
    const std::int32_t pad = scale_by_dpi(16);
    l.size = {scale_by_dpi(400), scale_by_dpi(184)};
    l.caption = {0, 0, l.size.width, scale_by_dpi(32)};
    l.icon = {pad, l.caption.bottom + pad, pad + scale_by_dpi(32), l.caption.bottom + pad + scale_by_dpi(32)};
    const std::int32_t text_left = with_icon ? l.icon.right + pad : pad;
    l.instruction = {text_left, l.caption.bottom + scale_by_dpi(12), l.size.width - pad, l.caption.bottom + scale_by_dpi(44)};
    l.content = {text_left, l.instruction.bottom, l.size.width - pad, l.instruction.bottom + scale_by_dpi(44)};
    l.ok = {l.size.width - pad - scale_by_dpi(88), l.size.height - pad - scale_by_dpi(28), l.size.width - pad,
            l.size.height - pad};
    return l;
}

// What a shown box says is a record of the box's own HostWindow.
std::optional<AboutContent> content_of(Hwnd box) { return window_host()->copy<AboutContent>(box); }

void paint_about_box(Hwnd box) {
    auto paint = ws::begin_paint(box);
    if (!paint) return;
    const auto content = content_of(box);
    // A paint that comes before the record is stored, or after it is forgotten, draws nothing.
    if (!content) return;
    const chrome::WindowDpiScope scale(box);
    const auto palette = chrome::chrome_palette();
    const auto layout = about_layout(content->icon.has_value());
    auto& canvas = paint->canvas();
    const ws::Color text = ws::Color::rgb(palette.foreground);
    canvas.clear(ws::Color::rgb(palette.window_background));
    canvas.fill_rect(ws::RectF::from(layout.caption), ws::Color::rgb(palette.surface_background));
    ws::Font font;
    font.size_px = scale_by_dpi(12);
    canvas.draw_text(content->title,
                     ws::RectF::from({scale_by_dpi(12), 0, layout.caption.right, layout.caption.bottom}), font, text,
                     ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE | ws::TEXT_END_ELLIPSIS);
    if (content->icon) canvas.draw_image(*content->icon, ws::RectF::from(layout.icon));
    ws::Font big;
    big.size_px = scale_by_dpi(16);
    big.weight = 600;
    canvas.draw_text(content->instruction, ws::RectF::from(layout.instruction), big, ws::Color::rgb(palette.accent),
                     ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE | ws::TEXT_END_ELLIPSIS);
    // The caption's font is reused at a larger size for the body text and the button label.
    font.size_px = scale_by_dpi(13);
    canvas.draw_text(content->content, ws::RectF::from(layout.content), font, text, ws::TEXT_WORD_BREAK);
    canvas.fill_rounded_rect(ws::RectF::from(layout.ok), ws::CornerRadii::all(scale_by_dpi(4)),
                             ws::Color::rgb(palette.control_background));
    canvas.stroke_rounded_rect(ws::RectF::from(layout.ok), ws::CornerRadii::all(scale_by_dpi(4)),
                               ws::Color::rgb(palette.separator), 1);
    canvas.draw_text(logic::localized_builtin_text(logic::BuiltinTextKey::Ok), ws::RectF::from(layout.ok), font, text,
                     ws::TEXT_CENTER | ws::TEXT_VCENTER | ws::TEXT_SINGLE_LINE);
}

ws::LResult about_box_proc(Hwnd box, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_PAINT: paint_about_box(box); return 0;
    // Claims the background as erased; the paint clears the whole client area itself, so erasing
    // first would only add flicker.
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_CLOSE: (void)ws::destroy_window(box); return 0;  // cancelling is allowed
    case ws::WM_KEYDOWN:
        if (w == ws::VK_RETURN || w == ws::VK_ESCAPE || w == ws::VK_SPACE) (void)ws::destroy_window(box);
        return 0;
    case ws::WM_LBUTTONUP: {
        // The mouse position is in client pixels, so the layout must be computed at the box's own
        // scale to compare with it.
        const chrome::WindowDpiScope scale(box);
        const auto content = content_of(box);
        if (content && about_layout(content->icon.has_value()).ok.contains({ws::lparam_x(l), ws::lparam_y(l)}))
            (void)ws::destroy_window(box);
        return 0;
    }
    // This is the last message a window gets, so the record is dropped here and not earlier, when
    // a handler might still read it.
    case ws::WM_NCDESTROY:
        window_host()->forget(box);
        return ws::def_window_proc(box, msg, w, l);
    default: return ws::def_window_proc(box, msg, w, l);
    }
}

bool register_about_class() {
    static std::mutex lock;
    // Makes the check and the registration one step, so two threads cannot both try to register
    // the class.
    std::lock_guard guard(lock);
    if (ws::class_registered(kAboutBoxClass)) return true;
    return ws::register_class({std::string(kAboutBoxClass), 0, about_box_proc, std::nullopt, ws::CursorId::Arrow})
        .has_value();
}

}  // namespace

// A missing or empty name falls back to "Orvane", and a missing or empty version leaves out the
// second line. With the fallback texts, "Notes" and "1.2" give the title "About" and the content
// "Notes", a line break and "Version 1.2".
AboutContent about_content(std::optional<std::string_view> display_name, std::optional<std::string_view> version) {
    AboutContent c;
    c.title = about_text();
    c.instruction = display_name && !display_name->empty() ? std::string(*display_name) : std::string("Orvane");
    c.content = c.instruction;
    if (version && !version->empty())
        c.content += "\n" + platform::localized_text_or("common.version", "Version") + " " + std::string(*version);
    return c;
}

AboutContent configured_about_content() {
    const auto* config = app_context::installed_app_config();
    const auto version = app_context::product_version();
    // The product's name in the display language ("productNames"), else its one name.
    const auto localized = app_context::localized_product_name();
    // These are views into strings owned elsewhere; they need to last only until about_content has
    // copied them.
    const auto name = localized ? std::optional<std::string_view>(*localized)
                      : config  ? std::optional<std::string_view>(config->product_name)
                                : std::nullopt;
    AboutContent c = about_content(name, version ? std::optional<std::string_view>(*version) : std::nullopt);
    // The process's large application icon, when the start made one.
    if (const auto icons = app_window_icons(); icons && icons->large) c.icon = *icons->large;
    return c;
}

// Puts the item at the top with a separator below it; a window without a system menu is left
// alone. Call it once per window, since a second call would insert another pair.
void add_about_item(Hwnd window) {
    const auto items = ws::system_menu(window);
    if (!items || items->empty()) return;
    (void)ws::insert_system_menu_item(window, 0, {kAboutCommand, about_text()});
    (void)ws::insert_system_menu_item(window, 1, ws::menu_separator());
}

// Returns only after the box has closed: true when it was shown, false when the class or the
// window could not be created.
bool show_about_box(Hwnd owner, const AboutContent& content) {
    if (!register_about_class()) return false;
    const chrome::WindowDpiScope scale(owner);
    const auto layout = about_layout(content.icon.has_value());
    const ws::Rect over = ws::is_window(owner) ? ws::window_rect(owner) : ws::Rect{0, 0, 0, 0};
    ws::CreateParams p;
    p.class_name = std::string(kAboutBoxClass);
    p.title = content.title;
    p.style = ws::WS_POPUP | ws::WS_CAPTION | ws::WS_SYSMENU;
    // Centres the box on its owner: with an owner 1000 wide at x 100 and a box of 400, x is 100 +
    // 600 / 2 = 400.
    p.x = over.left + (over.width() - layout.size.width) / 2;
    p.y = over.top + (over.height() - layout.size.height) / 2;
    p.width = layout.size.width;
    p.height = layout.size.height;
    p.owner = ws::is_window(owner) ? owner : Hwnd::Null;
    auto box = ws::create_window(p);
    if (!box) {
        log::warn(kAboutLog, "About box could not be shown: {}", ws::to_string(box.error()));
        return false;
    }
    // The record must be in place before the window is shown, or the first paint would find no
    // content.
    window_host()->open(*box)->with<AboutContent>([&](AboutContent& c) { c = content; });
    // enable_window returns whether the window was disabled before, so this is true only for an
    // owner that was enabled. An owner that something else had disabled stays disabled afterwards.
    const bool owner_enabled = p.owner != Hwnd::Null && !ws::enable_window(p.owner, false);
    ws::show_window(*box, ws::SW_SHOW);
    (void)ws::set_focus(*box);
    if (webview::on_webview_ui_thread()) {
        // The UI thread's own loop keeps web views, tasks and timers running meanwhile.
        while (ws::is_window(*box)) {
            (void)webview::pump_ui_once(std::chrono::milliseconds(50));
            // The window system's own messages are pumped as well, since the box gets its keys,
            // clicks and paints from them.
            ws::pump_pending();
        }
    } else {
        // Other threads have no web view loop to keep going, so they only pump window messages
        // until the box is gone, for at most 24 hours.
        ws::pump_until([&] { return !ws::is_window(*box); }, std::chrono::hours(24));
    }
    // The owner may have been destroyed while the loop ran, so its handle is checked again.
    if (owner_enabled && ws::is_window(p.owner)) {
        ws::enable_window(p.owner, true);
        (void)ws::set_focus(p.owner);
    }
    return true;
}

// Gives a copy of what the box says, or nothing when the window has no such record, as after it
// was destroyed.
std::optional<AboutContent> about_box_content(Hwnd box) { return content_of(box); }

}  // namespace orvane::windows
