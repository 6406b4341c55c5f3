/*
 * Turns a menu report from the page into a host menu, and the choice back into a page command.
 * on_page_menu offers page_menu_items to the host through the view and shows the menu the host
 * replies with. The choice comes back through request.chosen, which hops to the UI thread before
 * run_item acts on the view. The context id from the report travels along, so editing commands run
 * in the document that sent it.
 */
#include "page_menu.h"

#include "engine_state.h"

#include <orvane/log/logging.h>
#include <orvane/webview/ui_thread.h>

#include <memory>
#include <utility>

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;

constexpr std::string_view kMenuLogTarget = "orvane_webview::chromium";

ContextMenuItem menu_command(std::string_view name, std::string_view label, bool enabled = true) {
    ContextMenuItem item;
    item.name = std::string(name);
    item.label = std::string(label);
    item.enabled = enabled;
    return item;
}

ContextMenuItem menu_separator() {
    ContextMenuItem item;
    item.kind = ContextMenuItem::Kind::Separator;
    return item;
}

// Does the chosen item in the document whose menu world reported it.
void run_item(View& view, const ContextMenuItem& item, int context, const std::string& clipboard_text) {
    if (item.name == "paste" || item.name == "pasteAsPlainText") {
        // The desktop's text, typed into the focused field as the browser would paste it.
        if (!clipboard_text.empty()) view.call("Input.insertText", {{"text", clipboard_text}}, [](CdpResult) {});
        // Paste never goes through execCommand, and an empty clipboard leaves the field untouched.
        return;
    }
    // The browser's own editing command; copy and cut also fill its clipboard.
    const json params{{"expression", "document.execCommand(" + json(item.name).dump() + ")"},
                      {"contextId", context},
                      {"userGesture", true},
                      {"returnByValue", true}};
    // The callback captures the name alone, so it does not depend on the view or item still
    // existing when the answer comes.
    view.call("Runtime.evaluate", params, [name = item.name](CdpResult r) {
        if (!r) orvane::log::debug(kMenuLogTarget, "context menu command {} failed", name);
    });
}

}  // namespace

std::vector<ContextMenuItem> page_menu_items(bool editable, bool selected, bool secret) {
    std::vector<ContextMenuItem> items;
    // Text of a password field can be neither cut nor copied, even when selected; outside an
    // editable field this leaves the menu empty.
    const bool copyable = selected && !secret;
    if (editable) {
        items = {menu_command("undo", "Undo"),
                 menu_command("redo", "Redo"),
                 menu_separator(),
                 menu_command("cut", "Cut", copyable),
                 menu_command("copy", "Copy", copyable),
                 menu_command("paste", "Paste"),
                 menu_separator(),
                 menu_command("selectAll", "Select all")};
    } else if (copyable) {
        items = {menu_command("copy", "Copy")};
    }
    return items;
}

void on_page_menu(View& view, const json& params) {
    const json& context = params.contains("executionContextId") ? params["executionContextId"] : json();
    if (!context.is_number_integer()) return;
    // Parsing with exceptions off gives a discarded value for bad text, which the object check
    // then refuses.
    const auto payload = json::parse(params.value("payload", std::string()), nullptr, false);
    if (!payload.is_object()) return;
    const auto flag = [&](const char* key) { return payload.value(key, false); };
    auto reply = view.report(EngineContextMenuRequested{page_menu_items(flag("editable"), flag("selected"), flag("secret"))});
    // The host's reply decides: no menu or an empty one shows nothing. The view is tested after
    // the report, as handling it may have ended the view.
    if (!reply.menu || reply.menu->empty() || !view.alive()) return;

    ContextMenuRequest request;
    request.webtag = view.webtag;
    request.parent = view.parent;
    request.items = *reply.menu;
    request.at_pointer = flag("pointer");
    request.x = payload.value("x", 0.0);
    request.y = payload.value("y", 0.0);
    if (payload.contains("selection") && payload["selection"].is_string())
        request.selection = payload["selection"].get<std::string>();
    // Holds a weak reference, so an open menu does not keep the view alive, and a copy of the
    // items shown, so index counts separators and disabled entries too.
    request.chosen = [weak = view.self, items = *reply.menu, id = context.get<int>()](std::size_t index,
                                                                                       std::string clipboard_text) {
        if (index >= items.size()) return;
        (void)run_on_ui_thread([weak, item = items[index], id, text = std::move(clipboard_text)] {
            auto view = weak.lock();
            if (!view || !view->alive()) return;
            if (item.host_item) {
                view->report(EngineContextMenuHostItemSelected{});
                return;
            }
            // A separator or disabled item does nothing even if its index is passed.
            if (item.kind == ContextMenuItem::Kind::Command && item.enabled) run_item(*view, item, id, text);
        });
    };
    show_context_menu(std::move(request));
}

}  // namespace orvane::webview::chromium
