/*
 * Gives the shell runtime's shared view, browser, sidebar and header state to callers through
 * small free functions. A function reaches its value through a short-lived StateRef, then through
 * a slot's own mutex or an atomic. Getters hand back copies, so a caller holds no lock afterwards
 * and does not see later changes. Each slot locks alone, so two values written one after the other
 * can be seen half updated by another thread. Functions that take a callback run it with the
 * slot's lock held.
 */
#include "orvane/shell/runtime/state.h"

#include <map>
#include <mutex>

#include "orvane/shell/shell_runtime.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

// The saved sidebar state decides `collapsed` until the user toggles.
void apply_saved_sidebar(ChromeViewState& state) {
    if (state.user_toggled) return;
    auto runtime = active_shell_runtime();
    // Without an active runtime the entry is left as it was, flag included, so a later access
    // tries again.
    if (!runtime) return;
    state.collapsed = !(*runtime)->window_state().sidebar.expanded;
    state.user_toggled = true;
}

}  // namespace

// Finds or creates the owner's entry, applies the saved sidebar value, then runs `change`, so
// `change` has the last word on `collapsed`. All of it happens under the slot's non-recursive
// mutex: `change` must not call this function or chrome_view_state, or it would deadlock.
ChromeViewState update_chrome_view_state(std::string_view owner_key,
                                         const std::function<void(ChromeViewState&)>& change) {
    const detail::StateRef state;
    auto& views = state->chrome_view_states;
    std::lock_guard lock(views.mutex);
    auto it = views.value.find(owner_key);
    // The lookup takes a string_view without allocating; a std::string key is built only when the
    // entry is new.
    if (it == views.value.end()) it = views.value.emplace(std::string(owner_key), ChromeViewState{}).first;
    apply_saved_sidebar(it->second);
    if (change) change(it->second);
    return it->second;
}

// Reading goes through the update path with an empty callback, so the first read for an owner also
// inserts its entry.
ChromeViewState chrome_view_state(std::string_view owner_key) { return update_chrome_view_state(owner_key, {}); }

// fetch_add returns the value before the addition, so 1 is added again to return the new
// generation: the first call takes 0 to 1 and returns 1.
std::uint64_t advance_browser_presentation_generation() { return detail::StateRef()->presentation_generation.fetch_add(1) + 1; }
std::uint64_t browser_presentation_generation() { return detail::StateRef()->presentation_generation.load(); }

void set_presented_browser_tab(std::optional<std::string> tab_id) {
    // With no presented tab there is nothing covering a main, so the covered id is dropped too.
    // Setting a tab id leaves the covered id as it is.
    if (!tab_id) set_covered_main_id(std::nullopt);
    detail::StateRef()->presented_tab.set(std::move(tab_id));
}
std::optional<std::string> presented_browser_tab_id() {
    return detail::StateRef()->presented_tab.get();
}

void set_covered_main_id(std::optional<std::string> key) {
    detail::StateRef()->covered_main.set(std::move(key));
}
std::optional<std::string> covered_main_id() { return detail::StateRef()->covered_main.get(); }

void set_current_layout_app(std::optional<std::string> app_id) {
    detail::StateRef()->layout_app.set(std::move(app_id));
}
std::optional<std::string> current_layout_app() { return detail::StateRef()->layout_app.get(); }

void set_startup_browser_tab_id(std::string tab_id) {
    detail::StateRef()->startup_tab.set(std::move(tab_id));
}
std::optional<std::string> startup_browser_tab_id() { return detail::StateRef()->startup_tab.get(); }

void set_browser_only_mode(bool on) { detail::StateRef()->browser_only.store(on); }
bool browser_only_mode() { return detail::StateRef()->browser_only.load(); }

void remember_browser_main_tab(std::string surface_id, std::string tab_id) {
    const detail::StateRef state;
    auto& s = state->browser_main_tabs;
    std::lock_guard lock(s.mutex);
    s.value[std::move(surface_id)] = std::move(tab_id);
}
std::optional<std::string> browser_main_tab(std::string_view surface_id) {
    const detail::StateRef state;
    auto& s = state->browser_main_tabs;
    std::lock_guard lock(s.mutex);
    auto it = s.value.find(surface_id);
    if (it == s.value.end()) return std::nullopt;
    return it->second;
}
void forget_browser_main_tab(std::string_view surface_id) {
    const detail::StateRef state;
    auto& s = state->browser_main_tabs;
    std::lock_guard lock(s.mutex);
    if (auto it = s.value.find(surface_id); it != s.value.end()) s.value.erase(it);
}
std::vector<std::pair<std::string, std::string>> browser_main_tab_pairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The loop walks a copy of the map, so no lock is held while pairs are built and callers may
    // forget tabs while walking the result. Pairs come out sorted by surface id.
    for (auto& [surface, tab] : detail::StateRef()->browser_main_tabs.get()) pairs.emplace_back(surface, tab);
    return pairs;
}
std::vector<std::string> browser_main_tab_ids() {
    std::vector<std::string> ids;
    for (auto& [surface, tab] : detail::StateRef()->browser_main_tabs.get()) ids.push_back(tab);
    return ids;
}

void set_pins_copy(std::vector<ShellPinTarget> pins) {
    detail::StateRef()->pins_copy.set(std::move(pins));
}
std::vector<ShellPinTarget> pins_copy() { return detail::StateRef()->pins_copy.get(); }

// An unset value and an empty list stay distinct for readers.
void set_resolved_sidebar_actions(std::optional<std::vector<SidebarAction>> actions) {
    detail::StateRef()->sidebar_actions.set(std::move(actions));
}
std::optional<std::vector<SidebarAction>> resolved_sidebar_actions() {
    return detail::StateRef()->sidebar_actions.get();
}

// Kinds above 3 are stored as 3, so 7 becomes 3. That is also the initial value, and
// open_static_settings takes it to mean there is no Settings entry.
void set_settings_entry_kind(std::uint8_t kind) { detail::StateRef()->settings_kind.store(kind > 3 ? 3 : kind); }
std::uint8_t settings_entry_kind() { return detail::StateRef()->settings_kind.load(); }

std::vector<std::string> sidebar_order() { return detail::StateRef()->sidebar_order.get(); }
std::vector<std::pair<std::string, bool>> last_tab_strip() {
    return detail::StateRef()->last_tab_strip.get();
}
std::optional<std::string> header_logo_path() { return detail::StateRef()->header_logo.get(); }

namespace detail {
// Edits the order in place and returns a copy taken under the same lock, so the result is exactly
// what this update left. `update` must hold a callable and must not call sidebar_order, which
// takes the same mutex.
std::vector<std::string> remember_order(const std::function<void(std::vector<std::string>&)>& update) {
    const detail::StateRef state;
    auto& s = state->sidebar_order;
    std::lock_guard lock(s.mutex);
    update(s.value);
    return s.value;
}
void store_last_tab_strip(std::vector<std::pair<std::string, bool>> strip) {
    detail::StateRef()->last_tab_strip.set(std::move(strip));
}
void store_header_logo_path(std::optional<std::string> path) {
    detail::StateRef()->header_logo.set(std::move(path));
}
// Compares with the last key alone, in one locked step, so two threads with the same new key
// cannot both get true. Keys A, A, B, A give true, false, true, true; the first key counts as a
// change because the slot starts unset.
bool header_overflow_changed(const std::string& key) {
    const detail::StateRef state;
    auto& s = state->header_overflow_warning;
    std::lock_guard lock(s.mutex);
    if (s.value == key) return false;
    s.value = key;
    return true;
}
}  // namespace detail

}  // namespace orvane::shell::runtime
