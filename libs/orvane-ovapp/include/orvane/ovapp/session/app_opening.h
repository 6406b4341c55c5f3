#pragma once
// Opening a mini-app for a navigation: the channel-switch loop that puts the
// app on the wanted channel (serialised per app through the manager's table
// of switches in progress), the navigate step that respects the app
// navigation stack, and the background update check of the opened app.
//
// Threads: begin_channel_switch blocks (it closes the running session); the
// coroutines run on the caller's executor and do their blocking work on the
// store's blocking pool. No lock is held across a wait.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"

namespace orvane::ovapp {

class ChannelSwitch;
class OvApp;
class OvApps;

// Waits a request may spend on other switches of the same app before it gives up.
inline constexpr std::size_t kChannelSwitchAttempts = 4;

// Under the app's operation lock: drops a finished switch record; reports an
// unfinished one to wait for; otherwise, when a live (not retired) instance
// runs on the other channel, ends it (destroy_ovapp_instance) and records
// and reports the switch that waits for its worker. Null: nothing to wait for.
// Errors: InvalidParameter "host control surfaces cannot select a downloaded
// draft" for a host control surface; the destroy's.
std::expected<std::shared_ptr<ChannelSwitch>, OvAppError> begin_channel_switch(OvApps& manager, std::string_view app_id,
                                                                               bool draft);

// Removes the app's switch record when it is still `awaited`.
void remove_channel_switch_record(OvApps& manager, std::string_view app_id,
                                  const std::shared_ptr<ChannelSwitch>& awaited);

// The channel-switch loop: at most kChannelSwitchAttempts waits for switches
// in progress, then open_ovapp_locked with `draft`. The one loop of the host:
// cross-app navigation and the shell's open preparation end with it. A failed wait is logged
// ("Switching channel without the previous worker: {}") and the loop goes on.
// Errors: Runtime "OvApps manager not initialized"; ResourceExhausted
// "channel switch keeps being pre-empted by other switches"; the opening
// gate's, begin_channel_switch's and open_ovapp_locked's.
asio::awaitable<std::expected<std::shared_ptr<OvApp>, OvAppError>> switch_channel_and_open(std::string app_id,
                                                                                         bool draft);

// Opens the app's session with `options`: succeeds doing nothing without a
// manager; cancels the app's delayed destroy; with a full app navigation
// stack logs "OvApp navigation stack is full (capacity: 5). Cannot navigate
// to app: {}" and succeeds without opening; otherwise open_ovapp_locked with
// the options' channel and open_ovapp_session, whose errors pass unchanged.
asio::awaitable<std::expected<void, OvAppError>> navigate_to_ovapp(std::string app_id, StartupOptions options);

// The manager's background update check of the running app on that channel.
void schedule_background_update_check(std::string_view app_id, bool draft);

}  // namespace orvane::ovapp
