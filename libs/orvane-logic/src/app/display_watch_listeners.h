#pragma once
// The event-bus listeners behind the display-language and appearance watch
// members: they read an event's revision and value and call the script's
// callback only for a revision newer than the last one delivered.
//
// Threads: the worker thread of the context; the shared state is borrowed
// only for a comparison or an update.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic {

// Shared by a watch member and its listener.
struct WatchDelivery {
    vesk::Value callback;
    std::uint64_t last_revision = 0;
    // Set whenever the effective-language or appearance listener delivers.
    bool event_seen = false;
    // The preference listener's last delivered preference.
    std::optional<std::string> last_preference;
};

// "DisplayLanguageChange" {revision, effective}: the callback gets `effective`.
vesk::Value new_effective_language_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery);
// "AppearanceChange" {revision, resolved}: the callback gets `resolved`.
vesk::Value new_resolved_appearance_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery);
// "DisplayLanguageStateChange" {revision, state: {preference}}: a newer
// revision is stored; the callback runs only when the preference changed.
vesk::Value new_language_preference_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery);
// "HostAppearanceChange" {revision, preference}: the same rule.
vesk::Value new_appearance_preference_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery);

// A preference at `revision` (the watch's first reading or an event's): a
// newer revision is stored first, then the callback runs only for a
// preference other than the last one delivered. A fresh watch always delivers.
void deliver_preference(const vesk::Context& context, WatchDelivery& delivery, std::uint64_t revision,
                        const std::string& preference);

}  // namespace orvane::logic
