#include "orvane/shell/runtime/testing/reset_hooks.h"

#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime::testing {

void reset_shell_runtime_state() {
    using namespace detail;
    slot_of<ViewStates>(kChromeViewStates).set({});
    set_presented_browser_tab(std::nullopt);
    slot_of<std::optional<std::string>>(kStartupTab).set(std::nullopt);
    set_current_layout_app(std::nullopt);
    slot_of<TabMap>(kBrowserMainTabs).set({});
    set_pins_copy({});
    set_resolved_sidebar_actions(std::nullopt);
    slot_of<std::vector<std::string>>(kSidebarOrder).set({});
    store_last_tab_strip({});
    store_header_logo_path(std::nullopt);
    slot_of<std::optional<std::string>>(kHeaderOverflowWarning).set(std::nullopt);
    set_browser_only_mode(false);
    set_settings_entry_kind(3);
    {
        auto& discard = tab_discard_state();
        std::lock_guard lock(discard.mutex);
        discard.order.clear();
        discard.discarded.clear();
    }
    {
        auto& suppressed = close_suppression_count();
        std::lock_guard lock(suppressed.mutex);
        suppressed.count = 0;
    }
    auto& aside = aside_nav_slot();
    std::lock_guard lock(aside.mutex);
    aside.state = {};
}

}  // namespace orvane::shell::runtime::testing
