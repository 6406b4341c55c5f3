#include "chrome_ui/chrome_accessible_items.h"

#include <array>
#include <mutex>
#include <string_view>
#include <vector>

#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_ui/chrome_input.h"
#include "chrome_ui/chrome_input_types.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows {
namespace {

namespace ws = ::ostrel::winsys;

// Item ids: a caption button's is its kind plus one.
constexpr std::uint32_t kCaptionItemBase = 1;
constexpr std::array<std::string_view, 3> kCaptionNames = {"Minimize", "Maximize", "Close"};

bool same_items(const std::vector<ws::AccessibleItem>& a, const std::vector<ws::AccessibleItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.id != y.id || x.role != y.role || x.name != y.name || x.rect != y.rect || x.focused != y.focused ||
            x.pressed != y.pressed || x.selected != y.selected || x.checked != y.checked || x.enabled != y.enabled ||
            x.actionable != y.actionable)
            return false;
    }
    return true;
}

class ChromeItems final : public ws::AccessibleItems {
public:
    std::vector<ws::AccessibleItem> items(ws::Hwnd) const override {
        std::lock_guard lock(mutex_);
        return items_;
    }

    bool activate(ws::Hwnd window, std::uint32_t id) override {
        {
            std::lock_guard lock(mutex_);
            if (std::ranges::find(items_, id, &ws::AccessibleItem::id) == items_.end()) return false;
        }
        if (id < kCaptionItemBase || id >= kCaptionItemBase + kCaptionNames.size()) return false;
        const auto button = std::uint8_t(id - kCaptionItemBase);
        return post_window_task(to_handle(window), [window, button] { perform_caption_action(window, button); });
    }

    // True when the items changed.
    bool replace(std::vector<ws::AccessibleItem> items) {
        std::lock_guard lock(mutex_);
        if (same_items(items_, items)) return false;
        items_ = std::move(items);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ws::AccessibleItem> items_;
};

}  // namespace

void sync_chrome_accessible_items(const chrome::ChromeFrame& frame) {
    const ws::Hwnd window = frame.window;
    if (!ws::is_window(window)) return;
    std::vector<ws::AccessibleItem> items;
    const auto model = chrome::frame_model(frame);
    // With full chrome the caption buttons are controls of the caption overlay.
    if (model && !model->full_chrome) {
        const auto rects = chrome::caption_button_rects(frame.client);
        const bool zoomed = ws::is_zoomed(window);
        for (std::uint8_t kind = 0; kind < rects.size(); ++kind) {
            ws::AccessibleItem item;
            item.id = kCaptionItemBase + kind;
            item.role = ws::AccessibleItemRole::PushButton;
            item.name = std::string(kind == kCaptionMaximize && zoomed ? "Restore" : kCaptionNames[kind]);
            item.rect = rects[kind];
            item.pressed = frame.caption_pressed == kind;
            items.push_back(std::move(item));
        }
    }
    auto source = std::dynamic_pointer_cast<ChromeItems>(ws::accessible_items(window));
    if (!source) {
        if (items.empty()) return;
        source = std::make_shared<ChromeItems>();
        (void)source->replace(std::move(items));
        (void)ws::set_accessible_items(window, source);
        return;
    }
    if (source->replace(std::move(items))) ws::notify_accessibility_change(window, ws::AccessibilityChange::Items);
}

}  // namespace orvane::windows
