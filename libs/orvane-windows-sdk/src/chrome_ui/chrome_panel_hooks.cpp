/*
 * Stands between the window host and the installed chrome panel operations, translating in both
 * directions. Hit tests, hover, painting and wheel steps turn a layout snapshot into a
 * ChromeFrame, hand it to the operations and turn the answer into the host's own types. The other
 * way round, two callbacks given to the chrome rebuild the host's view of a ChromePanel and ask
 * the native panel code about it. With no operations installed, hits and wheel steps go unanswered
 * and nothing is painted, while hover still has the host's own targets.
 */
#include "chrome_ui/chrome_panel_hooks.h"

#include <string>
#include <utility>

#include "chrome_ui/chrome_accessible_items.h"
#include "chrome_ui/chrome_hover.h"
#include "host/host_window.h"
#include "chrome_ui/native_panel_header.h"
#include "orvane/windows/chrome/panels.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows {
namespace {

namespace ws = ::ostrel::winsys;

// Tab ids become decimal text, so tab 7 is "7". The layout callback in install_panel_ops_hooks
// writes them the same way; keep the two alike.
chrome::NativePanelState native_state(const NativePanelModel& model, bool maximized, const std::string& title) {
    chrome::NativePanelState state;
    state.maximized = maximized;
    state.title = title;
    for (const auto& tab : model.tabs) state.tabs.push_back({std::to_string(tab.tab_id), tab.label, tab.active});
    return state;
}

}  // namespace

// Parts the snapshot lacks (panes, chrome state, hover point) leave the frame's default value in
// place.
chrome::ChromeFrame chrome_frame_of(const ChromeLayoutSnapshot& snapshot) {
    chrome::ChromeFrame frame;
    if (snapshot.panes) {
        std::vector<chrome::ChromePanel> panels;
        for (const auto& pane : *snapshot.panes) {
            chrome::ChromePanel p;
            p.id = pane.surface_id;
            p.webtag_key = pane.webtag;
            p.title = pane.title.value_or("");
            p.rect = pane.rect;
            p.header = pane.header;
            // Every state other than 0 counts as maximized, so 1 and 2 both give true.
            p.maximized = pane.state != 0;
            // Reads p.maximized and p.title, so it has to stay after their assignment.
            if (pane.native_panel) p.native = native_state(*pane.native_panel, p.maximized, p.title);
            panels.push_back(std::move(p));
        }
        frame.panels = std::move(panels);
    }
    frame.dock = snapshot.frame_rect;
    frame.window = snapshot.window;
    frame.client = snapshot.client;
    if (snapshot.chrome_state) frame.model = *snapshot.chrome_state;
    if (snapshot.pointer.hover) frame.hover = ws::Point{snapshot.pointer.hover->x, snapshot.pointer.hover->y};
    frame.caption_hover = snapshot.pointer.hover_button;
    frame.caption_pressed = snapshot.pointer.pressed_button;
    return frame;
}

// Takes `hit` by value so that its events and strings can be moved out. HitMiss has no branch: it
// falls through to the final nullopt, as would an alternative added without a branch here.
std::optional<ChromeHit> to_window_hit(chrome::FrameHit hit) {
    if (auto* e = std::get_if<chrome::HitEvent>(&hit)) return Click{std::move(e->event)};
    if (auto* p = std::get_if<chrome::HitEventWithMenu>(&hit)) return ClickWithMenu{std::move(p->click), std::move(p->menu)};
    if (std::holds_alternative<chrome::HitInert>(hit)) return Inert{};
    if (std::holds_alternative<chrome::HitCaption>(hit)) return DragArea{};
    if (const auto* b = std::get_if<chrome::HitCaptionButton>(&hit)) return CaptionButton{b->kind};
    if (auto* n = std::get_if<chrome::HitNativePane>(&hit))
        return NativePane{std::move(n->panel_id), std::move(n->context), std::move(n->focus)};
    return std::nullopt;
}

chrome::FrameHit to_frame_hit(std::optional<ChromeHit> hit) {
    if (!hit) return chrome::HitMiss{};
    if (auto* c = std::get_if<Click>(&*hit)) return chrome::HitEvent{std::move(c->event)};
    if (auto* p = std::get_if<ClickWithMenu>(&*hit)) return chrome::HitEventWithMenu{std::move(p->event), std::move(p->menu)};
    if (std::holds_alternative<Inert>(*hit)) return chrome::HitInert{};
    if (std::holds_alternative<DragArea>(*hit)) return chrome::HitCaption{};
    if (const auto* b = std::get_if<CaptionButton>(&*hit)) return chrome::HitCaptionButton{b->code};
    // Only NativePane is left here. std::get throws on another alternative, so a new ChromeHit
    // kind needs its own branch above.
    auto& n = std::get<NativePane>(*hit);
    // Starts from the chrome's own answer for a panel with this key; its context and focus stay
    // unless the hit brings its own.
    auto pane = std::get<chrome::HitNativePane>(chrome::native_pane_hit(chrome::ChromePanel{n.pane_key}));
    if (n.right_click) pane.context = std::move(*n.right_click);
    if (n.press) pane.focus = std::move(*n.press);
    return pane;
}

std::optional<ChromeHit> panel_ops_hit(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    const auto ops = chrome::installed_panel_ops();
    if (!ops) return std::nullopt;
    return to_window_hit(ops->hit_test(chrome_frame_of(snapshot), x, y));
}

// The window host's own targets first (header controls, panes), then the
// chrome's: its caption buttons, toolbars and sidebar rows.
std::optional<ws::Rect> panel_ops_hover(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    if (auto own = chrome_hover_rect(snapshot, x, y)) return own;
    const auto ops = chrome::installed_panel_ops();
    if (!ops) return std::nullopt;
    return ops->hover_rect(chrome_frame_of(snapshot), x, y);
}

// Replaces two hooks and passes the rest through, among them native_panel_model, which the
// callbacks of install_panel_ops_hooks depend on.
ChromeInputHooks with_panel_ops_hit_test(ChromeInputHooks hooks) {
    hooks.hit_test = panel_ops_hit;
    hooks.hover_rect = panel_ops_hover;
    return hooks;
}

void install_panel_ops_hooks() {
    // Builds on the hooks installed so far, so those set before this call survive it.
    install_chrome_input_hooks(with_panel_ops_hit_test(*chrome_input_hooks()));
    // A native panel's own header answers first; the pane's model is the window host's.
    chrome::install_native_panel_hit_test([](const chrome::ChromePanel& panel, std::int32_t x, std::int32_t y) {
        // Looked up on every call instead of captured, so a later change of the installed hooks
        // takes effect here.
        const auto hooks = chrome_input_hooks();
        PaneEntry pane;
        pane.surface_id = panel.id;
        pane.webtag = panel.webtag_key;
        pane.rect = panel.rect;
        pane.header = panel.header;
        if (hooks->native_panel_model) pane.native_panel = hooks->native_panel_model(panel.id);
        return to_frame_hit(native_panel_header_hit(pane, x, y));
    });
    chrome::install_native_panel_layout([](const chrome::ChromePanel& panel) -> std::optional<chrome::NativePanelLayout> {
        const auto hooks = chrome_input_hooks();
        const auto model = hooks->native_panel_model ? hooks->native_panel_model(panel.id) : std::nullopt;
        // A panel without a model has no tab strip to lay out, so the chrome gets no layout for
        // it.
        if (!model) return std::nullopt;
        const auto strip = layout_tab_strip(panel.rect, *model);
        chrome::NativePanelLayout out;
        out.header_bottom = strip.strip.bottom;
        for (const auto& tab : strip.tabs)
            out.tabs.push_back({std::to_string(tab.tab_id), tab.rect, tab.label, tab.close, tab.active});
        out.new_tab = strip.new_tab;
        out.maximize = strip.maximize;
        return out;
    });
}

void paint_host_chrome(HostWindow& window, ws::Canvas& canvas, const ws::Rect& dirty) {
    // Comes before the snapshot and lives to the end of the function, so layout, drawing and the
    // accessible items share one scale.
    const chrome::WindowDpiScope scale(window.handle());
    const auto ops = chrome::installed_panel_ops();
    const auto snapshot = build_layout_snapshot(message_window(window));
    if (!ops || !snapshot) return;
    const auto frame = chrome_frame_of(*snapshot);
    // The clip is undone by restore, so it does not limit later drawing on the same canvas.
    canvas.save();
    canvas.clip(ws::RectF::from(dirty));
    ops->paint_chrome_region(canvas, frame, dirty);
    canvas.restore();
    // What the chrome drew, for assistive programs: laid out here, at the window's scale.
    sync_chrome_accessible_items(frame);
}

// The result tells whether the step was used up, not whether an event was sent: over chrome that
// has no wheel event it is still true, and over a point that is neither chrome nor answered by a
// wheel event it is false.
bool on_chrome_wheel(HostWindow& host_window, std::int32_t x, std::int32_t y, std::int16_t step) {
    const auto window = host_window.handle();
    const chrome::WindowDpiScope scale(window);
    const auto ops = chrome::installed_panel_ops();
    const auto message = message_window(host_window);
    const auto snapshot = build_layout_snapshot(message);
    if (!ops || !snapshot) return false;
    const auto frame = chrome_frame_of(*snapshot);
    const bool chrome_point = !chrome::is_miss(ops->hit_test(frame, x, y));
    auto event = ops->wheel(frame, x, y, step);
    if (!event) return chrome_point;
    // Without an owner key there is nobody to dispatch to; the step still counts as handled.
    if (message.owner_key) dispatch_chrome_command(*message.owner_key, window, x, y, std::move(*event));
    return true;
}

}  // namespace orvane::windows
