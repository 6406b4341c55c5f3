/*
 * Turns JSON props and message fields into typed values, one key at a time, so that an unreadable
 * prop affects its own field while the others still read. Lookups go through member, and small
 * converters then decide whether the value found is acceptable. Two policies sit on top:
 * parse_native_props leaves unreadable fields empty, so that merge can lay a sparse set over an
 * earlier one, while parse_swiper_props writes straight over a base it is given. The two also read
 * booleans and colours by different rules. No state is kept between calls.
 */
#include "props_reader.h"

#include <orvane/base/text.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvane::windows::components {
namespace props_impl {

using nlohmann::json;

// The pointer refers into `object` and is valid only while that JSON lives unchanged. A key
// holding JSON null gives a non-null pointer, which lets parse_swiper_props tell an explicit null
// from an absent key.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The whole text must be hex digits: from_chars stops at the first other character, so the end
// check turns "12g4" into none. A 0x prefix, a sign or a value beyond 32 bits is refused as well.
std::optional<std::uint32_t> hex_digits(std::string_view digits) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> decimal_u32(std::string_view digits) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || v > 4294967295ull)
        return std::nullopt;
    return v;
}

// A JSON integer as a signed value clamped at zero below; none for any other value.
std::optional<std::uint64_t> integer_at_least_zero(const json& v) {
    // Tested first because is_number_integer also holds for unsigned values, and one above the
    // int64 maximum would not survive the signed read below. Otherwise -3 gives 0, and 2.0, being
    // a float, gives none.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return std::uint64_t(std::max<std::int64_t>(v.get<std::int64_t>(), 0));
    return std::nullopt;
}

std::optional<bool> json_bool(const json* v) {
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

std::optional<std::string> json_text(const json* v) {
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// NaN needs its own case, since std::max(NaN, 0.0) returns its first argument.
double clamp_peek(double x) { return std::isnan(x) ? 0 : std::max(x, 0.0); }

std::int64_t round_half_away(double v) { return std::int64_t(std::llround(v)); }

}  // namespace props_impl

using namespace props_impl;

// An update can change a field but not empty it. The test is on the optional and not on its
// content, so `disabled` holding false is taken. A field added to NativeProps needs its own line
// here, or merge ignores it.
void NativeProps::merge(const NativeProps& u) {
    auto take = [](auto& field, const auto& update) {
        if (update) field = update;
    };
    take(value, u.value);
    take(placeholder, u.placeholder);
    take(text_color, u.text_color);
    take(font_size, u.font_size);
    take(disabled, u.disabled);
    take(password, u.password);
    take(max_length, u.max_length);
    take(focus, u.focus);
    take(corner_radius, u.corner_radius);
    take(src, u.src);
    take(autoplay, u.autoplay);
    take(loop, u.loop);
    take(muted, u.muted);
    take(volume, u.volume);
    take(controls, u.controls);
    take(progress_bar, u.progress_bar);
    take(qualities, u.qualities);
    take(playback_rates, u.playback_rates);
}

std::optional<std::string> read_component_id(const json& message) { return json_text(member(message, "id")); }

// All or nothing: one missing or non-numeric member rejects the whole rect.
std::optional<ComponentRect> parse_rect(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ComponentRect r;
    for (auto [name, field] : {std::pair{"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}}) {
        const json* v = member(value, name);
        if (!v || !v->is_number()) return std::nullopt;
        *field = v->get<double>();
    }
    return r;
}

std::optional<double> non_negative_number(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double v = value.get<double>();
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v == 0 ? 0.0 : v;
}

std::optional<double> corner_radius_member(const json& message) {
    const json* v = member(message, "cornerRadius");
    return v ? non_negative_number(*v) : std::nullopt;
}

// Text is compared after trimming and lower-casing, so " TRUE " reads as true. Null, arrays,
// objects and other words give none, which leaves the prop unset.
std::optional<bool> parse_bool_prop(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0 || std::isnan(value.get<double>());
    if (value.is_string()) {
        const std::string word = orvane::base::ascii_lower(orvane::base::trim_white_space(value.get_ref<const std::string&>()));
        // Empty text counts as true, as with an HTML attribute written without a value.
        if (word == "true" || word == "1" || word.empty()) return true;
        if (word == "false" || word == "0") return false;
    }
    return std::nullopt;
}

// Colour names give none here, and alpha is dropped, unlike in parse_swiper_colour, which scales
// the channels by it.
std::optional<std::uint32_t> parse_text_colour(std::string_view raw) {
    const std::string_view text = orvane::base::trim_white_space(raw);
    if (text.starts_with('#')) {
        const std::string_view rest = text.substr(1);
        std::string six;
        if (rest.size() == 3) {
            for (char c : rest) six += std::string(2, c);
        } else if (rest.size() == 6 || rest.size() == 8) {
            six = std::string(rest.substr(0, 6));
        } else {
            return std::nullopt;
        }
        const auto v = hex_digits(six);
        if (!v) return std::nullopt;
        return rgb_word(*v >> 16, *v >> 8, *v);
    }
    std::string_view inner;
    if (text.starts_with("rgba(")) inner = text.substr(5);
    else if (text.starts_with("rgb(")) inner = text.substr(4);
    else return std::nullopt;
    if (!inner.ends_with(')')) return std::nullopt;
    inner.remove_suffix(1);
    std::uint32_t channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto comma = inner.find(',');
        // The first two channels must be followed by a comma, while the third may end at the
        // closing bracket or at a further comma. In "rgba(10, 20, 30, 0.5)" the third piece is 30
        // and what follows is not read.
        if (comma == std::string_view::npos && i < 2) return std::nullopt;
        const auto piece = orvane::base::trim_white_space(inner.substr(0, comma));
        const auto v = decimal_u32(piece);
        if (!v) return std::nullopt;
        // Wraps instead of clamping: 300 becomes 44 and 256 becomes 0.
        channels[i] = std::uint32_t(*v % 256);
        inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
    }
    return rgb_word(channels[0], channels[1], channels[2]);
}

// The result has no alpha, so the channels are multiplied by it, the same as drawing the colour
// over black. "#ff000080" gives a = 128 / 255 and therefore red 128, green 0 and blue 0.
std::optional<std::uint32_t> parse_swiper_colour(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string_view text = orvane::base::trim_white_space(value.get_ref<const std::string&>());
    double r = 0, g = 0, b = 0, a = 1;
    if (!text.starts_with('#')) {
        const std::string name = orvane::base::ascii_lower(text);
        if (name == "white") r = g = b = 255;
        else if (name == "black") r = g = b = 0;
        else if (name == "red") r = 255;
        else if (name == "green") g = 128;
        else if (name == "blue") b = 255;
        else return std::nullopt;
    } else {
        const std::string_view rest = text.substr(1);
        if (rest.size() == 3) {
            double* ch[] = {&r, &g, &b};
            // Multiplying by 17 equals doubling the digit: f is 15 * 17 = 255. A character that is
            // not a hex digit counts as 0 here, where the longer forms reject the whole text.
            for (int i = 0; i < 3; ++i) *ch[i] = hex_digits(rest.substr(i, 1)).value_or(0) * 17.0;
        } else if (rest.size() == 6) {
            const auto v = hex_digits(rest);
            if (!v) return std::nullopt;
            r = (*v >> 16) & 0xFF, g = (*v >> 8) & 0xFF, b = *v & 0xFF;
        } else if (rest.size() == 8) {
            const auto v = hex_digits(rest);
            if (!v) return std::nullopt;
            r = (*v >> 24) & 0xFF, g = (*v >> 16) & 0xFF, b = (*v >> 8) & 0xFF, a = (*v & 0xFF) / 255.0;
        } else {
            return std::nullopt;
        }
    }
    a = std::clamp(a, 0.0, 1.0);
    return rgb_word(std::uint32_t(round_half_away(r * a)), std::uint32_t(round_half_away(g * a)),
                    std::uint32_t(round_half_away(b * a)));
}

// Fields are set only when their value reads properly, so the result can serve as a sparse update
// for merge as well as a first set of props.
NativeProps parse_native_props(const json& props) {
    NativeProps p;
    if (!props.is_object()) return p;
    auto boolean = [&](const char* name) -> std::optional<bool> {
        const json* v = member(props, name);
        return v ? parse_bool_prop(*v) : std::nullopt;
    };
    p.value = json_text(member(props, "value"));
    p.placeholder = json_text(member(props, "placeholder"));
    if (auto t = json_text(member(props, "textColor"))) p.text_color = parse_text_colour(*t);
    if (const json* v = member(props, "fontSize"); v && v->is_number() && v->get<double>() > 1.0)
        p.font_size = v->get<double>();
    p.disabled = boolean("disabled");
    p.password = boolean("password");
    // The limit is applied while the value is still a double, because converting one outside the
    // 32-bit range is undefined. So 3.7 gives 3 and 1e12 gives 4294967295.
    if (const json* v = member(props, "maxlength"); v && v->is_number() && v->get<double>() >= 0)
        p.max_length = std::uint32_t(std::min(std::trunc(v->get<double>()), 4294967295.0));
    p.focus = boolean("focus");
    if (const json* v = member(props, "cornerRadius")) p.corner_radius = non_negative_number(*v);
    p.src = json_text(member(props, "src"));
    p.autoplay = boolean("autoplay");
    p.loop = boolean("loop");
    p.muted = boolean("muted");
    // Takes a number, or text that is a number from end to end: "0.5" reads, "0.5x" and " 0.5" do
    // not. from_chars also parses "inf" and "nan", which the finite check below refuses.
    if (const json* v = member(props, "volume")) {
        std::optional<double> volume;
        if (v->is_number()) {
            volume = v->get<double>();
        } else if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            double d = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
            if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) volume = d;
        }
        if (volume && std::isfinite(*volume)) p.volume = volume;
    }
    p.controls = boolean("controls");
    p.progress_bar = boolean("progressBar");
    if (const json* v = member(props, "qualities"); v && v->is_array()) p.qualities = read_video_qualities(*v);
    if (const json* v = member(props, "playbackRates"); v && v->is_array())
        p.playback_rates = read_playback_rates(*v);
    return p;
}

SwiperProps parse_swiper_props(const json& props, SwiperProps p) {
    if (!props.is_object()) return p;
    if (const json* v = member(props, "items"); v && v->is_array()) p.items = read_swiper_items(*v);
    // Null clears the index, while an absent or unreadable one keeps it.
    if (const json* v = member(props, "index")) {
        if (v->is_null()) p.index.reset();
        else if (auto n = integer_at_least_zero(*v)) p.index = *n;
    }
    if (const json* v = member(props, "initialIndex"))
        if (auto n = integer_at_least_zero(*v)) p.initial_index = *n;
    // One number sets both sides and null clears both. {"previous": 20} changes peek_before and
    // leaves peek_after as it was.
    if (const json* v = member(props, "peek")) {
        if (v->is_null()) {
            p.peek_before = p.peek_after = 0;
        } else if (v->is_number()) {
            p.peek_before = p.peek_after = clamp_peek(v->get<double>());
        } else if (v->is_object()) {
            if (const json* prev = member(*v, "previous"); prev && prev->is_number())
                p.peek_before = clamp_peek(prev->get<double>());
            if (const json* next = member(*v, "next"); next && next->is_number())
                p.peek_after = clamp_peek(next->get<double>());
        }
    }
    // 500 is the shortest interval, so 0, 200 and negative integers all end up as 500.
    if (const json* v = member(props, "interval"))
        if (auto n = integer_at_least_zero(*v)) p.interval_ms = std::uint32_t(std::max<std::uint64_t>(*n, 500));
    if (const json* v = member(props, "animationDuration"))
        if (auto n = integer_at_least_zero(*v)) p.animation_ms = std::uint32_t(*n);
    if (const json* dots = member(props, "dots")) {
        if (dots->is_boolean()) {
            p.dots = dots->get<bool>();
        } else if (dots->is_object()) {
            // An object switches the dots on by being there, even when empty.
            p.dots = true;
            if (const json* c = member(*dots, "color"))
                if (auto colour = parse_swiper_colour(*c)) p.dot_color = *colour;
            if (const json* c = member(*dots, "activeColor"))
                if (auto colour = parse_swiper_colour(*c)) p.active_dot_color = *colour;
        }
    }
    // These booleans read strictly through json_bool, so the text "true" or the number 1 changes
    // nothing here.
    p.loop = json_bool(member(props, "loop")).value_or(p.loop);
    p.autoplay = json_bool(member(props, "autoplay")).value_or(p.autoplay);
    p.controls = json_bool(member(props, "controls")).value_or(p.controls);
    p.muted = json_bool(member(props, "muted")).value_or(p.muted);
    p.swipe_enabled = json_bool(member(props, "swipeEnabled")).value_or(p.swipe_enabled);
    // Any text other than "none" turns the animation back on, just as any direction but "vertical"
    // clears `vertical`. Both comparisons are case-sensitive, while objectFit is lower-cased
    // first.
    if (auto s = json_text(member(props, "animation"))) p.animation_off = *s == "none";
    if (auto s = json_text(member(props, "direction"))) p.vertical = *s == "vertical";
    if (auto s = json_text(member(props, "objectFit"))) {
        const std::string fit = orvane::base::ascii_lower(*s);
        // Unknown words select Cover and do not keep the previous fit.
        p.object_fit = fit == "contain" || fit == "fit" ? ObjectFit::Contain
                       : fit == "fill"                  ? ObjectFit::Fill
                                                        : ObjectFit::Cover;
    }
    return p;
}

}  // namespace orvane::windows::components
