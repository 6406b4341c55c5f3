#include "orvane/shell/runtime/state.h"

#include <map>
#include <mutex>

#include "orvane/shell/shell_runtime.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

using detail::slot_of;
using detail::TabMap;
using detail::ViewStates;
using enum detail::SlotTag;

std::atomic<std::uint64_t>& generation_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}
std::atomic<bool>& browser_only_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}
std::atomic<std::uint8_t>& settings_kind() {
    static std::atomic<std::uint8_t> kind{3};
    return kind;
}

// The saved sidebar state decides `collapsed` until the user toggles.
void apply_saved_sidebar(ChromeViewState& state) {
    if (state.user_toggled) return;
    auto runtime = active_shell_runtime();
    if (!runtime) return;
    state.collapsed = !(*runtime)->window_state().sidebar.expanded;
    state.user_toggled = true;
}

}  // namespace

ChromeViewState update_chrome_view_state(std::string_view owner_key,
                                         const std::function<void(ChromeViewState&)>& change) {
    auto& views = slot_of<ViewStates>(kChromeViewStates);
    std::lock_guard lock(views.mutex);
    auto it = views.value.find(owner_key);
    if (it == views.value.end()) it = views.value.emplace(std::string(owner_key), ChromeViewState{}).first;
    apply_saved_sidebar(it->second);
    if (change) change(it->second);
    return it->second;
}

ChromeViewState chrome_view_state(std::string_view owner_key) { return update_chrome_view_state(owner_key, {}); }

std::uint64_t advance_browser_presentation_generation() { return generation_counter().fetch_add(1) + 1; }
std::uint64_t browser_presentation_generation() { return generation_counter().load(); }

void set_presented_browser_tab(std::optional<std::string> tab_id) {
    if (!tab_id) set_covered_main_id(std::nullopt);
    slot_of<std::optional<std::string>>(kPresentedTab).set(std::move(tab_id));
}
std::optional<std::string> presented_browser_tab_id() {
    return slot_of<std::optional<std::string>>(kPresentedTab).get();
}

void set_covered_main_id(std::optional<std::string> key) {
    slot_of<std::optional<std::string>>(kCoveredMain).set(std::move(key));
}
std::optional<std::string> covered_main_id() { return slot_of<std::optional<std::string>>(kCoveredMain).get(); }

void set_current_layout_app(std::optional<std::string> app_id) {
    slot_of<std::optional<std::string>>(kLayoutApp).set(std::move(app_id));
}
std::optional<std::string> current_layout_app() { return slot_of<std::optional<std::string>>(kLayoutApp).get(); }

void set_startup_browser_tab_id(std::string tab_id) {
    slot_of<std::optional<std::string>>(kStartupTab).set(std::move(tab_id));
}
std::optional<std::string> startup_browser_tab_id() { return slot_of<std::optional<std::string>>(kStartupTab).get(); }

void set_browser_only_mode(bool on) { browser_only_flag().store(on); }
bool browser_only_mode() { return browser_only_flag().load(); }

void remember_browser_main_tab(std::string surface_id, std::string tab_id) {
    auto& s = slot_of<TabMap>(kBrowserMainTabs);
    std::lock_guard lock(s.mutex);
    s.value[std::move(surface_id)] = std::move(tab_id);
}
std::optional<std::string> browser_main_tab(std::string_view surface_id) {
    auto& s = slot_of<TabMap>(kBrowserMainTabs);
    std::lock_guard lock(s.mutex);
    auto it = s.value.find(surface_id);
    if (it == s.value.end()) return std::nullopt;
    return it->second;
}
void forget_browser_main_tab(std::string_view surface_id) {
    auto& s = slot_of<TabMap>(kBrowserMainTabs);
    std::lock_guard lock(s.mutex);
    if (auto it = s.value.find(surface_id); it != s.value.end()) s.value.erase(it);
}
std::vector<std::pair<std::string, std::string>> browser_main_tab_pairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& [surface, tab] : slot_of<TabMap>(kBrowserMainTabs).get()) pairs.emplace_back(surface, tab);
    return pairs;
}
std::vector<std::string> browser_main_tab_ids() {
    std::vector<std::string> ids;
    for (auto& [surface, tab] : slot_of<TabMap>(kBrowserMainTabs).get()) ids.push_back(tab);
    return ids;
}

void set_pins_copy(std::vector<ShellPinTarget> pins) {
    slot_of<std::vector<ShellPinTarget>>(kPinsCopy).set(std::move(pins));
}
std::vector<ShellPinTarget> pins_copy() { return slot_of<std::vector<ShellPinTarget>>(kPinsCopy).get(); }

void set_resolved_sidebar_actions(std::optional<std::vector<SidebarAction>> actions) {
    slot_of<std::optional<std::vector<SidebarAction>>>(kSidebarActions).set(std::move(actions));
}
std::optional<std::vector<SidebarAction>> resolved_sidebar_actions() {
    return slot_of<std::optional<std::vector<SidebarAction>>>(kSidebarActions).get();
}

void set_settings_entry_kind(std::uint8_t kind) { settings_kind().store(kind > 3 ? 3 : kind); }
std::uint8_t settings_entry_kind() { return settings_kind().load(); }

std::vector<std::string> sidebar_order() { return slot_of<std::vector<std::string>>(kSidebarOrder).get(); }
std::vector<std::pair<std::string, bool>> last_tab_strip() {
    return slot_of<std::vector<std::pair<std::string, bool>>>(kLastTabStrip).get();
}
std::optional<std::string> header_logo_path() { return slot_of<std::optional<std::string>>(kHeaderLogo).get(); }

namespace detail {
std::vector<std::string> remember_order(const std::function<void(std::vector<std::string>&)>& update) {
    auto& s = slot_of<std::vector<std::string>>(kSidebarOrder);
    std::lock_guard lock(s.mutex);
    update(s.value);
    return s.value;
}
void store_last_tab_strip(std::vector<std::pair<std::string, bool>> strip) {
    slot_of<std::vector<std::pair<std::string, bool>>>(kLastTabStrip).set(std::move(strip));
}
void store_header_logo_path(std::optional<std::string> path) {
    slot_of<std::optional<std::string>>(kHeaderLogo).set(std::move(path));
}
bool header_overflow_changed(const std::string& key) {
    auto& s = slot_of<std::optional<std::string>>(kHeaderOverflowWarning);
    std::lock_guard lock(s.mutex);
    if (s.value == key) return false;
    s.value = key;
    return true;
}
}  // namespace detail

}  // namespace orvane::shell::runtime
