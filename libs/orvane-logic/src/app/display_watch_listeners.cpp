/*
 * Turns event-bus events into calls of a script callback. Each listener built here checks that its
 * argument is an object, reads the fields through RecordReader and compares the revision with the
 * one in the shared WatchDelivery. A malformed event returns an error before that state is
 * touched. The effective-language and resolved-appearance listeners share one builder and deliver
 * each newer event, while the two preference listeners go through deliver_preference, which also
 * drops a repeated value. The closures hold the WatchDelivery by shared_ptr, so it lives at least
 * as long as the listener function.
 */
#include "app/display_watch_listeners.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "orvane/logic/converters.h"

namespace orvane::logic {
namespace {

// The event object; a TypeError like the record readers' otherwise.
std::expected<vesk::Value, ApiError> event_object(const vesk::Value& event) {
    auto object = convert_object(event);
    if (object) return *object;
    ApiError error = vesk::host_error(object.error().code, object.error().message);
    // Only the name is replaced; the code and message stay those of the failed conversion.
    error.name = "TypeError";
    return std::unexpected(std::move(error));
}

// Calls the callback with `value`; what it returns or throws is discarded.
void deliver(const vesk::Context& context, const WatchDelivery& delivery, std::string_view value) {
    const vesk::Value args[] = {context.string(value)};
    (void)delivery.callback.call(args);
}

// The listener of an event {revision, <field>} whose text goes to the callback.
vesk::Value revision_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery,
                              std::string field) {
    return context.new_function(
        "", 1, [delivery = std::move(delivery), field = std::move(field)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto event = event_object(call.arg(0));
            if (!event) return std::unexpected(std::move(event.error()));
            // Fields are read into locals first, so a missing or wrong field leaves the delivery
            // state as it was.
            std::uint64_t revision = 0;
            std::string value;
            auto read = RecordReader(*event)
                            .required<std::uint64_t>("revision", "revision", revision, convert_u64)
                            .required<std::string>(field, field, value, convert_text)
                            .finish();
            if (!read) return std::unexpected(std::move(read.error()));
            // An equal or older revision is stale.
            if (revision > delivery->last_revision) {
                // Stored before the callback runs, so a callback that throws does not get the same
                // revision again. With last_revision 4, an event at 5 is delivered, and then a
                // second 5 or a late 3 is ignored. Since the count starts at 0, an event at
                // revision 0 is not delivered here.
                delivery->last_revision = revision;
                delivery->event_seen = true;
                deliver(call.context, *delivery, value);
            }
            return call.context.undefined();
        });
}

}  // namespace

vesk::Value new_effective_language_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery) {
    return revision_listener(context, std::move(delivery), "effective");
}

vesk::Value new_resolved_appearance_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery) {
    return revision_listener(context, std::move(delivery), "resolved");
}

vesk::Value new_language_preference_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery) {
    return context.new_function("", 1, [delivery = std::move(delivery)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto event = event_object(call.arg(0));
        if (!event) return std::unexpected(std::move(event.error()));
        std::uint64_t revision = 0;
        vesk::Value state;
        auto read = RecordReader(*event)
                        .required<std::uint64_t>("revision", "revision", revision, convert_u64)
                        .required<vesk::Value>("state", "state", state, convert_object)
                        .finish();
        if (!read) return std::unexpected(std::move(read.error()));
        // The conversion above only establishes that `state` is an object, so its own field needs
        // a second reader, and an error there also returns before anything is stored.
        std::string preference;
        if (auto inner = RecordReader(state).required<std::string>("preference", "preference", preference, convert_text).finish();
            !inner)
            return std::unexpected(std::move(inner.error()));
        // deliver_preference does not reject old revisions itself: with last_revision 7, an event
        // at 5 carrying another preference would still reach the callback. Stale events are
        // therefore stopped here.
        if (revision > delivery->last_revision) deliver_preference(call.context, *delivery, revision, preference);
        return call.context.undefined();
    });
}

vesk::Value new_appearance_preference_listener(const vesk::Context& context, std::shared_ptr<WatchDelivery> delivery) {
    return context.new_function("", 1, [delivery = std::move(delivery)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto event = event_object(call.arg(0));
        if (!event) return std::unexpected(std::move(event.error()));
        std::uint64_t revision = 0;
        std::string preference;
        auto read = RecordReader(*event)
                        .required<std::uint64_t>("revision", "revision", revision, convert_u64)
                        .required<std::string>("preference", "preference", preference, convert_text)
                        .finish();
        if (!read) return std::unexpected(std::move(read.error()));
        if (revision > delivery->last_revision) deliver_preference(call.context, *delivery, revision, preference);
        return call.context.undefined();
    });
}

void deliver_preference(const vesk::Context& context, WatchDelivery& delivery, std::uint64_t revision,
                        const std::string& preference) {
    // The maximum keeps the stored revision from moving backwards when a reading arrives after a
    // newer event.
    delivery.last_revision = std::max(delivery.last_revision, revision);
    // An unset optional equals no string, so the first preference passes even if it is empty. For
    // "a", "a", "b" at revisions 1, 2, 3 the callback runs twice and last_revision ends at 3.
    if (delivery.last_preference == preference) return;
    delivery.last_preference = preference;
    deliver(context, delivery, preference);
}

}  // namespace orvane::logic
