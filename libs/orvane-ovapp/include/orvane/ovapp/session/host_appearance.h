#pragma once
// The host's one appearance, light or dark: the user's preference ("auto",
// "light", "dark"; with "auto" the system's dark-mode flag decides), stored
// in settings.json as "hostAppearance", a revision counter of changes, the
// listeners and apps told of a change ("HostAppearanceChange"), and the
// repaint of every running app's page chrome for the new appearance.
//
// Threads: set_host_appearance blocks on the settings file (keep it off UI
// and runtime threads); the repaints run as tasks on the shared runtime.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;

// 0 "auto", 1 "light", 2 "dark".
std::string_view appearance_preference_word(std::uint8_t preference);

// (dark in force, preference).
std::pair<bool, std::uint8_t> current_host_appearance();

struct HostAppearanceSnapshot {
    std::uint64_t revision = 0;
    bool dark = false;
    std::uint8_t preference = 0;
    friend bool operator==(const HostAppearanceSnapshot&, const HostAppearanceSnapshot&) = default;
};
// The revision read first, then the pair.
HostAppearanceSnapshot host_appearance_snapshot();

using HostAppearanceListener = std::function<void(const HostAppearanceSnapshot& snapshot)>;
void add_host_appearance_listener(HostAppearanceListener listener);
// The window host's appearance hook (null: none), called on a preference change.
void install_appearance_hook(std::function<void()> hook);

// Stores the preference in the settings file, then, when it changed, raises
// the revision, calls the appearance hook, refreshes and publishes. Gives the
// pair after the change. Errors: Runtime "platform runtime is not
// initialized"; Runtime with the settings error's text (nothing changes then).
std::expected<std::pair<bool, std::uint8_t>, OvAppError> set_host_appearance(std::uint8_t preference);

// Publishes when the pair changed since the last publication, then starts a
// chrome repaint of every running app.
void refresh_host_appearance();

// Calls the listeners with a snapshot and sends "HostAppearanceChange"
// {"revision","preference"} to every app the manager holds.
void publish_host_appearance_change();

// When the app's resolved appearance changed: with a current page, posts a UI
// update, waits for its confirmation and recomputes the page chrome ("Failed
// to repaint chrome for appearance: {}" on failure); then pushes the chrome
// layout into every page of the app.
asio::awaitable<void> repaint_app_chrome_for_appearance(std::shared_ptr<OvApp> app);

}  // namespace orvane::ovapp
