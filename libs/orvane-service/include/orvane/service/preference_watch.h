#pragma once
// The watch side of the appearance and display-language preferences: the
// observed values of the registered HostServices, fed by the preferences'
// change listeners, and the tasks that serve one watch stream each.
//
// A stream's first item is the preference in force when it opened; after that
// it yields the newest preference each time its task runs after a change,
// skipping values replaced meanwhile and never the same value twice in a row.
// It ends without an error when its cancellation signal fires, and with Bridge
// "Stream closed" when an item cannot be delivered.
//
// Each HostServices adds its listener to the mini-app owner of its time at its
// first stream of each kind; a listener is never removed, and does nothing
// once its HostServices has gone. Before any stream opened the values stay
// empty.
//
// Threads: publications come from whichever thread changed the preference;
// a task runs its steps on `executor`, one at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/service/observed_value.h"

namespace orvane::service {

// The JSON strings of the routes: "auto", "light", "dark"; "auto" or the tag.
std::string appearance_preference_json(const std::uint8_t& preference);
std::string display_language_preference_json(const std::optional<std::string>& preference);

// The registered owner's values, good while it lives.
// 0 "auto", 1 "light", 2 "dark".
ObservedValue<std::uint8_t>& appearance_preference_value();
// None: "auto".
ObservedValue<std::optional<std::string>>& display_language_preference_value();

void publish_host_appearance(const ovapp::HostAppearanceSnapshot& snapshot);
void publish_display_language(const ovapp::DisplayLanguageState& state, std::uint64_t revision);

// Where a stream's items go: `send` takes one item's JSON text and gives false
// when the receiving end is gone; `fail` takes the last item, an error.
struct PreferenceStreamSink {
    std::function<bool(std::string json)> send;
    std::function<void(ovapp::OvAppError error)> fail;
};

// Start one stream's task; the sink is dropped when the task ends.
void start_appearance_watch(PreferenceStreamSink sink, ovapp::bridge::CancelReceiver cancel,
                            asio::any_io_executor executor);
void start_display_language_watch(PreferenceStreamSink sink, ovapp::bridge::CancelReceiver cancel,
                                  asio::any_io_executor executor);

}  // namespace orvane::service
