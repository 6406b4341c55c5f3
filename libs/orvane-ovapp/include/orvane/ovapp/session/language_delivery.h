#pragma once
// How display-language changes and UI repaints reach the mini-apps:
//  - every change of the display-language state is published to every app
//    the manager holds ("DisplayLanguageStateChange");
//  - a change of the effective language also runs the page function
//    window.__orvaneApplyDisplayLanguage in every live web view,
//    publishes "DisplayLanguageChange", relocalises tab bars of 2 to 10 items
//    and repaints the app's chrome in a task of its own; a repaint task older
//    than the app's latest one is dropped;
//  - confirm_ui_update asks the window host's UI-update presenter to repaint
//    and waits at most five seconds for its confirmation (a time-out counts as
//    success).
//
// Threads: the deliveries run on the thread that drains the display-language
// queue (core/display_language.h), with no lock of this file held while apps
// are called. Repaint tasks run on the shared runtime.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/base/platform_error.h"

namespace orvane::ovapp {

class OvApp;

// Installs the app delivery of the display-language state (done when the
// manager is installed).
void install_display_language_delivery();

// The repaint of one app after a language change at `revision`: posts the app
// id to the UI-update hook when it has a current page and, when its tab bar
// changed, waits for confirm_ui_update. Dropped when a newer revision's
// repaint was requested for the app.
asio::awaitable<void> refresh_app_chrome_for_language(std::shared_ptr<OvApp> app, std::uint64_t revision,
                                                      bool has_current_page, bool tab_bar_changed);

// Runs `script` in every live web view of the process: page web views,
// browser tabs and every other web view. The window host installs it over its
// web-view registry; results are its own to ignore.
using LiveWebViewScriptRunner = std::function<void(const std::string& script)>;
// Replaces the runner (null: none). Without one, the language script reaches
// only the page web views of the running apps.
void install_live_webview_script_runner(LiveWebViewScriptRunner runner);

// ---- confirmed UI updates ------------------------------------------------------

// The window host's UI-update presenter: repaints for `payload` (an app id)
// and calls `confirm` once, true when it repainted, false when it failed.
using UiUpdatePresenter = std::function<void(const std::string& payload, std::function<void(bool)> confirm)>;
// Replaces the presenter (null: none).
void install_ui_update_presenter(UiUpdatePresenter presenter);

inline constexpr std::chrono::milliseconds kUiUpdateConfirmTimeout{5000};

// Waits `duration`; the default is a timer on the caller's executor.
using UiUpdateSleep = std::function<asio::awaitable<void>(std::chrono::milliseconds duration)>;
// Replaces the sleep (null: the default).
void install_ui_update_sleep(UiUpdateSleep sleep);

// Without a presenter: posts the payload to the UI-update hook and succeeds.
// Otherwise asks the presenter and waits for its answer: true succeeds, false
// fails with BusinessError 1000, a dropped callback with CallbackDropped;
// after kUiUpdateConfirmTimeout it logs the warning "UI update confirmation
// timed out after 5s; resolving" and succeeds.
asio::awaitable<std::expected<void, platform::PlatformError>> confirm_ui_update(std::string payload);

}  // namespace orvane::ovapp
