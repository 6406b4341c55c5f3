#pragma once
// Chrome popup menus. The window system draws no popup menu, so the window
// host installs a presenter that shows one on the window's thread and calls
// back with the chosen position; tests install one that picks an item.
//
// Threads: any; the presenter decides where the menu shows and where the
// choice is reported. The presenter slot has its own lock, held for one copy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <orvane/windows/host_backend.h>

namespace orvane::shell::runtime {

inline constexpr std::uint8_t kNoChromeIcon = 44;

struct PopupMenuItem {
    std::string label;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    std::uint8_t icon = kNoChromeIcon;  // chrome icon code
    friend bool operator==(const PopupMenuItem&, const PopupMenuItem&) = default;
};

inline PopupMenuItem popup_separator() { return {{}, false, false, true, kNoChromeIcon}; }

// One menu to show at a screen point on a window; `chosen` gets the position
// of the entry the user picked and is never called when the menu is dismissed.
struct PopupMenuRequest {
    windows::WindowHandle window = windows::WindowHandle::Null;
    std::int32_t screen_x = 0;
    std::int32_t screen_y = 0;
    std::vector<PopupMenuItem> items;
    std::function<void(std::size_t)> chosen;
};

class PopupMenuPresenter {
public:
    virtual ~PopupMenuPresenter() = default;
    virtual void show(PopupMenuRequest request) = 0;
};

// Null removes it.
void install_popup_menu_presenter(std::shared_ptr<PopupMenuPresenter> presenter);

// Hands the menu to the presenter (a menu without items shows nothing);
// without one the menu is dropped with the
// warning "popup menu dropped: no presenter installed". A choice of a
// separator, a disabled entry or a position past the items is ignored.
void show_popup_menu(PopupMenuRequest request);

// A menu of plain texts: one enabled entry each, no icon (an empty text is a
// separator); `checked` marks the entry at that position.
void show_chrome_popup_menu(windows::WindowHandle window, std::int32_t screen_x, std::int32_t screen_y,
                            const std::vector<std::string>& texts, std::function<void(std::size_t)> chosen,
                            std::optional<std::size_t> checked = std::nullopt);

// A menu whose entries each carry an action: the chosen entry's action goes to
// `handler`. Entries without an action (titles, separators) are never chosen.
template <class Action>
struct ActionMenu {
    std::vector<PopupMenuItem> items;
    std::vector<std::optional<Action>> actions;

    void add(PopupMenuItem item, std::optional<Action> action) {
        items.push_back(std::move(item));
        actions.push_back(std::move(action));
    }
    void separator() { add(popup_separator(), std::nullopt); }

    void show(windows::WindowHandle window, std::int32_t x, std::int32_t y, std::function<void(Action)> handler) && {
        auto actions_held = std::make_shared<std::vector<std::optional<Action>>>(std::move(actions));
        show_popup_menu({window, x, y, std::move(items),
                         [actions_held, handler = std::move(handler)](std::size_t index) {
                             if (index < actions_held->size() && (*actions_held)[index])
                                 handler(*(*actions_held)[index]);
                         }});
    }
};

}  // namespace orvane::shell::runtime
