#pragma once
// Boxes for JSON values in public types: the value sits behind a pointer, so
// a header that holds one needs only the JSON forward declarations, and the
// copies, comparisons and conversions compile once (json_box.cpp) instead of
// in every source that names the type. Members keep the order they were
// given in (ordered JSON).
//
// Box: one JSON value, null unless given one.
// OptionalBox: no value or one value, used as a std::optional of it.
//
// Both copy deeply and compare by value. Threads: as the value they hold (no
// shared state).
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace orvane::json {

class Box {
public:
    Box() noexcept;  // null
    Box(nlohmann::ordered_json value);
    Box(const nlohmann::json& value);  // its members then in key order
    Box(const Box&);
    Box(Box&&) noexcept;  // leaves the source null
    Box& operator=(const Box&);
    Box& operator=(Box&&) noexcept;
    ~Box();

    // An empty object, for members whose default is one.
    static Box object();

    const nlohmann::ordered_json& operator*() const noexcept;
    const nlohmann::ordered_json* operator->() const noexcept { return &**this; }
    nlohmann::ordered_json& operator*();
    nlohmann::ordered_json* operator->() { return &**this; }

    friend bool operator==(const Box&, const Box&);

private:
    // Null when the box holds null: a null box costs no allocation.
    std::unique_ptr<nlohmann::ordered_json> value_;
};

class OptionalBox {
public:
    OptionalBox() noexcept = default;
    OptionalBox(std::nullopt_t) noexcept {}
    OptionalBox(nlohmann::ordered_json value);
    OptionalBox(const nlohmann::json& value);  // its members then in key order
    OptionalBox(std::optional<nlohmann::ordered_json> value);
    OptionalBox(const std::optional<nlohmann::json>& value);

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    // Only when has_value().
    nlohmann::ordered_json& operator*() { return **value_; }
    const nlohmann::ordered_json& operator*() const noexcept { return **value_; }
    nlohmann::ordered_json* operator->() { return &**value_; }
    const nlohmann::ordered_json* operator->() const noexcept { return &**value_; }
    void reset() noexcept { value_.reset(); }

    // Equal when both hold no value or both values are equal.
    friend bool operator==(const OptionalBox&, const OptionalBox&) = default;

private:
    std::optional<Box> value_;
};

}  // namespace orvane::json
