#pragma once
// A popup menu presenter for tests: keeps each menu shown and picks an entry
// the way a user would, by its label.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/shell/runtime/popup_menu.h"

namespace orvane::shell::runtime::test {

class MenuPicker : public PopupMenuPresenter {
public:
    void show(PopupMenuRequest request) override {
        std::lock_guard lock(mutex_);
        menus_.push_back(std::move(request));
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return menus_.size();
    }
    PopupMenuRequest last() {
        std::lock_guard lock(mutex_);
        return menus_.back();
    }
    // The last menu's entries as "label|enabled|checked|icon", a separator as "---".
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& item : last().items) {
            if (item.separator) {
                out.emplace_back("---");
            } else {
                out.push_back(fmt::format("{}|{}|{}|{}", item.label, item.enabled ? "on" : "off",
                                          item.checked ? "checked" : "-", item.icon));
            }
        }
        return out;
    }
    // Picks the first entry of the last menu with this label; false when none.
    bool pick(std::string_view label) {
        auto menu = last();
        for (std::size_t i = 0; i < menu.items.size(); ++i) {
            if (!menu.items[i].separator && menu.items[i].label == label) {
                menu.chosen(i);
                return true;
            }
        }
        return false;
    }
    void pick_index(std::size_t index) { last().chosen(index); }

private:
    std::mutex mutex_;
    std::vector<PopupMenuRequest> menus_;
};

}  // namespace orvane::shell::runtime::test
