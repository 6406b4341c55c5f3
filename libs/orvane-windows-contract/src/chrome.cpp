/*
 * Holds an optional JSON value on the heap with value semantics: a copy duplicates the JSON, a
 * move hands over the pointer and leaves the source empty. No payload and a payload holding JSON
 * null are different states.
 */
#include <orvane/windows/chrome.h>

#include <nlohmann/json.hpp>

namespace orvane::windows {

ChromePayload::ChromePayload() noexcept = default;
ChromePayload::ChromePayload(std::nullopt_t) noexcept {}
ChromePayload::ChromePayload(nlohmann::ordered_json value)
    : value_(std::make_unique<nlohmann::ordered_json>(std::move(value))) {}
ChromePayload::ChromePayload(const ChromePayload& other)
    : value_(other.value_ ? std::make_unique<nlohmann::ordered_json>(*other.value_) : nullptr) {}
ChromePayload::ChromePayload(ChromePayload&& other) noexcept = default;
ChromePayload& ChromePayload::operator=(const ChromePayload& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<nlohmann::ordered_json>(*other.value_) : nullptr;
    return *this;
}
ChromePayload& ChromePayload::operator=(ChromePayload&& other) noexcept = default;
ChromePayload::~ChromePayload() = default;

// Two absent payloads are equal. Present ones compare as ordered JSON, so key order counts:
// {"a":1,"b":2} differs from {"b":2,"a":1}.
bool operator==(const ChromePayload& a, const ChromePayload& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
}

// An absent payload equals no JSON value, not even null.
bool operator==(const ChromePayload& a, const nlohmann::ordered_json& b) { return a.value_ && *a.value_ == b; }

ChromeEvent chrome_event_with_payload(ChromeEvent event, nlohmann::ordered_json payload) {
    event.payload = std::move(payload);
    return event;
}

}  // namespace orvane::windows
