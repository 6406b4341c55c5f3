/*
 * Keeps an ordered JSON value behind an owning pointer: copies are deep, and moves take the
 * pointer. A box without a value, such as a moved-from one, reads as JSON null.
 */
#include "orvane/base/json_box.h"

#include <nlohmann/json.hpp>

namespace orvane::json {

using Ordered = nlohmann::ordered_json;

Box::Box() noexcept = default;
Box::Box(Ordered value) : value_(std::make_unique<Ordered>(std::move(value))) {}
Box::Box(const nlohmann::json& value) : value_(std::make_unique<Ordered>(value)) {}
Box::Box(const Box& other) : value_(other.value_ ? std::make_unique<Ordered>(*other.value_) : nullptr) {}
Box::Box(Box&&) noexcept = default;
Box& Box::operator=(const Box& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<Ordered>(*other.value_) : nullptr;
    return *this;
}
Box& Box::operator=(Box&&) noexcept = default;
Box::~Box() = default;

Box Box::object() { return Box(Ordered::object()); }

const Ordered& Box::operator*() const noexcept {
    // Immutable: what every null box reads.
    static const Ordered null;
    return value_ ? *value_ : null;
}

Ordered& Box::operator*() {
    // Runs for reads through a non-const box too, so these also allocate a null value.
    if (!value_) value_ = std::make_unique<Ordered>();
    return *value_;
}

// Goes through the const operator*, so an empty box equals one that holds null, and nothing is
// allocated.
bool operator==(const Box& a, const Box& b) { return *a == *b; }

OptionalBox::OptionalBox(Ordered value) : value_(std::move(value)) {}
OptionalBox::OptionalBox(const nlohmann::json& value) : value_(value) {}
OptionalBox::OptionalBox(std::optional<Ordered> value) {
    if (value) value_.emplace(std::move(*value));
}
OptionalBox::OptionalBox(const std::optional<nlohmann::json>& value) {
    if (value) value_.emplace(*value);
}

}  // namespace orvane::json
