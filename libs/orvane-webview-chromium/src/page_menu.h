#pragma once
// An app page's context menu: the browser draws none for it (context_menu.js
// cancels the page's context-menu event once the page's own script has let
// it through); the engine offers the items the browser's menu would have held
// at that point, as the page's state allows them, to the host, and does in the
// page what the chosen item says.
#include <orvane/webview/context_menu.h>

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace orvane::webview::chromium {

struct View;

// The items for a target: in an editable field undo, redo, cut, copy, paste
// and select all (cut and copy only with a selection, and never in a password
// field); elsewhere copy, with a selection; else none.
std::vector<ContextMenuItem> page_menu_items(bool editable, bool selected, bool secret);

// The menu world's report (the binding's parameters): the host's menu for it,
// shown through show_context_menu; the chosen item runs in the document that
// reported it. UI thread.
void on_page_menu(View& view, const nlohmann::json& params);

}  // namespace orvane::webview::chromium
