#pragma once
// Structured logging events and the process-wide event dispatcher.
//
// An event has metadata (a name, a target and a level) and named field
// values. Raising an event hands it, on the raising thread, to the handler of
// the installed dispatcher when its level is enabled there; with no
// dispatcher installed, events go nowhere.
//
// Events are transient: their texts are views that must stay valid only for
// the call that raises them.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/log/log_record.h"

namespace orvane::log {

// A value already rendered in its debug form (for anything that is neither a
// text, a boolean, an integer of at most 64 bits nor a floating-point number).
struct DebugText {
    std::string_view text;
};

class FieldValue {
public:
    using Storage =
        std::variant<std::string_view, bool, std::int64_t, std::uint64_t, double, DebugText>;

    FieldValue(std::string_view text) noexcept : value_(text) {}
    FieldValue(const char* text) noexcept : value_(std::string_view(text)) {}
    FieldValue(const std::string& text) noexcept : value_(std::string_view(text)) {}
    FieldValue(bool flag) noexcept : value_(flag) {}
    template <std::signed_integral I>
    FieldValue(I number) noexcept : value_(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral U>
        requires(!std::same_as<U, bool>)
    FieldValue(U number) noexcept : value_(static_cast<std::uint64_t>(number)) {}
    FieldValue(double number) noexcept : value_(number) {}
    FieldValue(DebugText text) noexcept : value_(text) {}

    const Storage& storage() const noexcept { return value_; }

    // The value as text: texts as they are, booleans "true" or "false",
    // integers in decimal, floating-point numbers in their debug form
    // ("1.0", "0.25", "1e20", "NaN", "inf"), debug texts as given.
    std::string to_text() const;

private:
    Storage value_;
};

struct EventField {
    std::string_view name;
    FieldValue value;
};

struct EventMetadata {
    std::string_view name;
    std::string_view target;
    Level level = Level::Info;
};

struct Event {
    EventMetadata metadata;
    std::span<const EventField> fields;
};

using EventHandler = void (*)(const Event& event);

// Installs the process-wide dispatcher: `handler` receives every raised event
// whose level is `max_level` or more severe. Only the first installation
// takes effect; later ones return false and change nothing. Any thread.
bool set_event_dispatcher(Level max_level, EventHandler handler) noexcept;

// Changes the installed dispatcher's maximum level (a development run raises
// it to debug). False when no dispatcher is installed.
bool set_event_max_level(Level max_level) noexcept;

// Whether a dispatcher is installed and takes events of `level`.
bool event_enabled(Level level) noexcept;

// Hands `event` to the dispatcher's handler when its level is enabled.
void dispatch_event(const Event& event) noexcept;

// Raises an event with the given metadata and fields (in order; a later field
// of the same name wins for the tagged log handler).
void raise_event(Level level, std::string_view target, std::string_view name,
                 std::initializer_list<EventField> fields) noexcept;

}  // namespace orvane::log
