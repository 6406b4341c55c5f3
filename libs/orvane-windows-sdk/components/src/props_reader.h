#pragma once
// Reading the props and the message fields of native components from JSON.
// Nothing here fails: a value that cannot be read gives none (or, for the
// swiper, leaves the field as it was).
#include <orvane/windows/components/props.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::windows::components {

std::optional<std::string> read_component_id(const nlohmann::json& message);
std::optional<ComponentRect> parse_rect(const nlohmann::json& value);
// Finite and not negative (-0 reads as 0).
std::optional<double> non_negative_number(const nlohmann::json& value);
// The message member `name` read with non_negative_number; none when absent.
std::optional<double> corner_radius_member(const nlohmann::json& message);

std::optional<bool> parse_bool_prop(const nlohmann::json& value);
std::optional<std::uint32_t> parse_text_colour(std::string_view text);
std::optional<std::uint32_t> parse_swiper_colour(const nlohmann::json& value);

// A props value that is not an object gives every field absent.
NativeProps parse_native_props(const nlohmann::json& props);
// Starts from `base` and overwrites each field whose key is present and readable.
SwiperProps parse_swiper_props(const nlohmann::json& props, SwiperProps base);

}  // namespace orvane::windows::components
