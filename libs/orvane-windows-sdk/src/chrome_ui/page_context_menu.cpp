#include "chrome_ui/page_context_menu.h"

#include <cmath>
#include <string>
#include <utility>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/native_popup_menu.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "host/placement.h"
#include "orvane/log/logging.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace rt = shell::runtime;
using webview::ContextMenuItem;

bool is_named(const ContextMenuItem& item, std::string_view a, std::string_view b) {
    return !item.host_item && item.kind == ContextMenuItem::Kind::Command && (item.name == a || item.name == b);
}

// Where the placement last put the web view, when it is in the menu's parent.
std::optional<PageViewPlace> placed_view(const webview::ContextMenuRequest& request) {
    const auto entry = placement_cache_entry(request.webtag);
    if (!entry || entry->window != request.parent) return std::nullopt;
    return PageViewPlace{{entry->left, entry->top}, entry->scale_milli == 0 ? 1.0 : entry->scale_milli / 1000.0};
}

// The desktop's side of a picked item: what the page's copy or cut takes
// goes on the desktop's clipboard, and a paste takes its text from there.
std::string clipboard_work(const webview::ContextMenuRequest& request, const ContextMenuItem& item) {
    if (is_named(item, "copy", "cut")) {
        if (request.selection.empty()) return {};
        if (auto put = ws::set_clipboard_text(request.selection); !put)
            log::warn(kWindowHostTarget, "context menu {} left the clipboard as it was: {}", item.name,
                      ws::to_string(put.error()));
        return {};
    }
    if (is_named(item, "paste", "pasteAsPlainText")) {
        auto text = ws::read_clipboard_text();
        return text ? std::move(*text) : std::string();
    }
    return {};
}

}  // namespace

std::vector<rt::PopupMenuItem> page_menu_rows(const std::vector<ContextMenuItem>& items) {
    std::vector<rt::PopupMenuItem> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        if (item.kind == ContextMenuItem::Kind::Separator) {
            rows.push_back(rt::popup_separator());
            continue;
        }
        rt::PopupMenuItem row;
        row.label = item.label;
        row.enabled = item.enabled && item.kind == ContextMenuItem::Kind::Command;
        rows.push_back(std::move(row));
    }
    return rows;
}

ws::Point page_menu_point(const webview::ContextMenuRequest& request, ws::Point pointer, ws::Point parent_origin,
                          const std::optional<PageViewPlace>& place) {
    if (request.at_pointer) return pointer;
    const PageViewPlace at = place.value_or(PageViewPlace{});
    const auto to_pixels = [&](double css) {
        const double px = std::isfinite(css) ? std::round(css * at.scale) : 0.0;
        // A page's point is inside its view; anything wilder is held to the view's corner.
        return std::isfinite(px) && std::abs(px) < 1e6 ? static_cast<std::int32_t>(px) : 0;
    };
    return {parent_origin.x + at.origin.x + to_pixels(request.x), parent_origin.y + at.origin.y + to_pixels(request.y)};
}

void present_page_context_menu(const webview::ContextMenuRequest& request) {
    const ws::Hwnd parent = to_hwnd(request.parent);
    if (request.items.empty() || !ws::is_window(parent)) return;
    const auto at = page_menu_point(request, ws::cursor_pos(), ws::client_to_screen(parent, {0, 0}), placed_view(request));
    const rt::PopupMenuRequest popup{request.parent, at.x, at.y, page_menu_rows(request.items), nullptr};
    const auto chosen = track_native_popup_menu(popup);
    if (!chosen || *chosen >= request.items.size() || !request.chosen) return;
    const auto& item = request.items[*chosen];
    if (!item.enabled || item.kind != ContextMenuItem::Kind::Command) return;
    request.chosen(*chosen, clipboard_work(request, item));
}

void install_page_context_menus() {
    webview::install_context_menu_presenter([](webview::ContextMenuRequest request) {
        const auto parent = request.parent;
        (void)post_window_task(parent, [request = std::move(request)] { present_page_context_menu(request); });
    });
}

}  // namespace orvane::windows
