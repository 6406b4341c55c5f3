/*
 * Hands popup menu requests to the installed presenter and filters what it reports back.
 * show_chrome_popup_menu builds such a request from plain texts. A request with no items or no
 * presenter is dropped without calling its callback.
 */
#include "orvane/shell/runtime/popup_menu.h"

#include "orvane/log/logging.h"
#include "orvane/shell/runtime/state.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
void install_popup_menu_presenter(std::shared_ptr<PopupMenuPresenter> presenter) {
    detail::StateRef()->installed.replace(&detail::Installed::popup_presenter, std::move(presenter));
}

void show_popup_menu(PopupMenuRequest request) {
    if (request.items.empty()) return;
    const auto presenter = detail::StateRef()->installed.get(&detail::Installed::popup_presenter);
    if (!presenter) {
        log::warn(kRuntimeLogTarget, "popup menu dropped: no presenter installed");
        return;
    }
    // Only an enabled entry with a label may be chosen, whatever the presenter reports.
    auto items = std::make_shared<const std::vector<PopupMenuItem>>(request.items);
    // The callback keeps its own copy of the items, because the request moves to the presenter,
    // which may change or release it before a choice is made.
    request.chosen = [items, chosen = std::move(request.chosen)](std::size_t index) {
        if (index >= items->size()) return;
        const auto& item = (*items)[index];
        if (item.separator || !item.enabled) return;
        if (chosen) chosen(index);
    };
    presenter->show(std::move(request));
}

void show_chrome_popup_menu(windows::WindowHandle window, std::int32_t screen_x, std::int32_t screen_y,
                            const std::vector<std::string>& texts, std::function<void(std::size_t)> chosen,
                            std::optional<std::size_t> checked) {
    PopupMenuRequest request{window, screen_x, screen_y, {}, std::move(chosen)};
    // Empty texts stay in the list as separators, so indexes match the caller's: with "Open", "",
    // "Close", choosing Close reports 2.
    for (std::size_t i = 0; i < texts.size(); ++i)
        request.items.push_back({texts[i], !texts[i].empty(), checked == i, texts[i].empty(), kNoChromeIcon});
    show_popup_menu(std::move(request));
}

}  // namespace orvane::shell::runtime
