#pragma once
// Test-only hooks that put the browser's process-wide state back between
// tests. Never call them from product code.
#include <functional>
#include <string_view>

namespace orvane::browser::testing {

// Empties the routes and document scripts and unseals the registration.
void reset_browser_control_registration();
// Empties the tab table and the selected-tab cell; tab favicon fetches are
// dropped from then on.
void reset_browser_tabs();
// Runs tab favicon fetches (each fetches, then shows the cached icon) by `spawn`.
void set_tab_favicon_spawn(std::function<void(std::function<void()>)> spawn);
// Whether the tab's web view startup (its first loads) is over.
bool tab_startup_finished(std::string_view tab_id);
// Empties the six tab hook slots.
void reset_tab_hooks();
// Empties the native control authority slot.
void reset_browser_native_control_authority();
// Forgets the browser-wide user agent.
void reset_browser_user_agent();
// Empties the internal document loader slot and restores the platform's file dialog.
void reset_tab_document_loader();
// Empties the document-ref and console-capture registries of the page script.
void reset_page_registries();
// Empties the upload policy slot.
void reset_upload_policy();

}  // namespace orvane::browser::testing
