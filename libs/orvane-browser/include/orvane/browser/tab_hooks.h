#pragma once
// The slots through which the host learns of tab changes and hands the
// browser what it runs in every loaded tab document. Each slot is filled once
// at start-up (a second fill is refused with false) and read under its own
// lock; a hook is copied out and called with no lock held, so it may call back
// into the browser core. An empty slot is simply not called.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::browser {

// After any change of what a tab list shows (address, title, favicon,
// back/forward flags, selection, open, close). Window host.
bool set_tab_change_hook(std::function<void()> hook);
// A main browser tab was activated. Window host.
bool set_tab_selection_hook(std::function<void(std::string_view tab_id)> hook);
// A tab was removed. Window host.
bool set_tab_closed_hook(std::function<void(std::string_view tab_id)> hook);
// A history tab's title changed while it has an address. Browser shell.
bool set_history_hook(std::function<void(std::string_view url, std::string_view title)> hook);
// A load in a history tab finished (title empty when unknown). Browser shell.
bool set_load_finished_history_hook(std::function<void(std::string_view url, std::string_view title)> hook);
// The scripts run in a tab's document at each completed load. Host bootstrap.
bool set_document_script_provider(std::function<std::vector<std::string>()> provider);

void notify_tab_change();
void call_tab_selection_hook(std::string_view tab_id);
void call_tab_closed_hook(std::string_view tab_id);
void call_history_hook(std::string_view url, std::string_view title);
bool has_load_finished_history_hook();
void call_load_finished_history_hook(std::string_view url, std::string_view title);
// The provider's scripts; none while no provider is set.
std::optional<std::vector<std::string>> provided_document_scripts();

}  // namespace orvane::browser
