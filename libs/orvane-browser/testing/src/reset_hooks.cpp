/*
 * Puts the browser's process-wide state back to empty between tests by going through the accessors
 * of the detail namespace. State that has its own mutex is changed under that mutex, hook slots
 * are emptied by installing null, and the page registries are cleared through their lock. The
 * resets do not call one another, so a test runs those whose state it touched.
 */
#include "orvane/browser/testing/reset_hooks.h"

#include "orvane/browser/file_chooser.h"
#include "process_state.h"

namespace orvane::browser::testing {

void reset_browser_control_registration() {
    auto& r = detail::control_registration();
    std::lock_guard lock(r.mutex);
    r.sealed = false;
    r.routes.clear();
    r.scripts.clear();
}

void reset_browser_tabs() {
    auto& state = detail::browser_state();
    {
        std::lock_guard lock(state.mutex);
        state.tabs.clear();
        state.recently_closed.clear();
        // A favicon fetch a test starts without asking for it is dropped.
        state.favicon_spawn = [](std::function<void()>) {};
    }
    // The two cells are cleared after the braces above have released the state's mutex, so no code
    // they run meets that lock held.
    detail::selected_tab_cell().set(std::nullopt);
    detail::active_standalone_tab_cell().set(std::nullopt);
}

void set_tab_favicon_spawn(std::function<void(std::function<void()>)> spawn) {
    auto& state = detail::browser_state();
    std::lock_guard lock(state.mutex);
    state.favicon_spawn = std::move(spawn);
}

bool tab_startup_finished(std::string_view tab_id) {
    const auto id = parse_tab_id(tab_id);
    // Text that does not parse as a tab id gives false.
    if (!id) return false;
    auto& state = detail::browser_state();
    std::lock_guard lock(state.mutex);
    const auto found = state.tabs.find(*id);
    // An unknown tab gives false just like one still starting, so polling a wrong id never turns
    // true.
    return found != state.tabs.end() && !found->second.startup_pending;
}

void reset_tab_hooks() {
    using namespace detail;
    tab_hook_slot<kChange, TabChangeFn>().install(nullptr);
    tab_hook_slot<kSelection, TabIdFn>().install(nullptr);
    tab_hook_slot<kClosed, TabIdFn>().install(nullptr);
    tab_hook_slot<kHistory, TabPageFn>().install(nullptr);
    tab_hook_slot<kLoadFinished, TabPageFn>().install(nullptr);
    tab_hook_slot<kProvider, TabProviderFn>().install(nullptr);
}

void reset_browser_native_control_authority() { detail::control_authority_slot().install(nullptr); }

void reset_browser_user_agent() {
    auto& ua = detail::user_agent_state();
    std::lock_guard lock(ua.mutex);
    ua.value.reset();
}

void reset_tab_document_loader() {
    detail::tab_document_loader_slot().install(nullptr);
    set_file_dialog_hook(nullptr);
}

void reset_page_registries() {
    detail::document_ref_registry().lock()->clear();
    detail::console_capture_registry().lock()->clear();
}

void reset_upload_policy() { detail::upload_policy_slot().reset(); }

}  // namespace orvane::browser::testing
