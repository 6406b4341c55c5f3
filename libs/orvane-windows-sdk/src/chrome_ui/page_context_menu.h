#pragma once
// A page's context menu (the editing commands and the host's item) shown as
// the chrome's own popup menu over the page, since the engine draws none for
// an app page. Copy and cut put the page's selection on the desktop's
// clipboard; paste hands the desktop clipboard's text to the page.
//
// Threads: the presenter takes requests on any thread and shows each menu on
// its parent window's thread.
#include <optional>
#include <vector>

#include <ostrel/winsys/types.h>

#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/webview/context_menu.h"

namespace orvane::windows {

// The popup's rows, one per item in the same order: a separator for a
// separator, the label for a command, greyed when the page does not allow it
// now; a submenu (the engine never sends one) shows greyed.
std::vector<shell::runtime::PopupMenuItem> page_menu_rows(const std::vector<webview::ContextMenuItem>& items);

// Where the web view shows in its parent window: its top-left corner in the
// parent's client pixels and client pixels per CSS pixel.
struct PageViewPlace {
    ostrel::winsys::Point origin{};
    double scale = 1.0;
};

// The screen point the menu opens at: the pointer for a menu opened with it,
// else the request's page point through `place` from `parent_origin`, where
// the parent's client corner is on the screen (`place` none: the web view
// fills the parent from its corner at one pixel per CSS pixel).
ostrel::winsys::Point page_menu_point(const webview::ContextMenuRequest& request, ostrel::winsys::Point pointer,
                                      ostrel::winsys::Point parent_origin, const std::optional<PageViewPlace>& place);

// Shows the menu on the calling thread (the parent's) and waits; a pick does
// its clipboard work and reaches request.chosen, a dismissal reaches nothing.
void present_page_context_menu(const webview::ContextMenuRequest& request);

// Installs the presenter that shows every page's context menu this way.
void install_page_context_menus();

}  // namespace orvane::windows
