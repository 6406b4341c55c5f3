#include "orvane/control_runtime/choice_records.h"

#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "field_readers.h"

namespace orvane::control_runtime {
namespace {

constexpr std::array<std::string_view, 9> kWaitKinds = {"loaded",          "selector_exists",  "selector_visible",
                                                        "selector_hidden", "selector_editable", "js_true",
                                                        "url_equals",      "url_contains",     "navigation"};
constexpr std::array<std::string_view, 9> kWaitVariants = {"Loaded",         "SelectorExists",   "SelectorVisible",
                                                           "SelectorHidden", "SelectorEditable", "JsTrue",
                                                           "UrlEquals",      "UrlContains",      "Navigation"};
constexpr std::array<std::string_view, 7> kElementStates = {"ready",   "attached", "detached", "visible",
                                                            "hidden",  "enabled",  "editable"};
constexpr std::array<std::string_view, 3> kSameSites = {"lax", "strict", "none"};
constexpr std::array<std::string_view, 3> kSnapshotModes = {"none", "diff", "full"};

constexpr std::array<std::string_view, 7> kSingleFieldKeys = {"selector", "selector", "selector", "selector",
                                                              "js",       "url",      "text"};

template <class E, std::size_t N>
Result<std::optional<E>> read_optional_word(Reader& r, const std::array<std::string_view, N>& words) {
    auto null = r.try_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<E>{};
    auto word = json::read_word<E>(r, words);
    if (!word) return std::unexpected(word.error());
    return std::optional<E>(*word);
}

constexpr Field kTargetFields[] = {{"ref"}, {"selector"}, {"index"}};

Status read_target_field(ElementTarget& t, std::size_t i, Reader& r) {
    switch (i) {
        case 0: return fields::opt_text(r, t.ref);
        case 1: return fields::opt_text(r, t.selector);
        default: return fields::opt_usize(r, t.index);
    }
}

}  // namespace

std::string_view element_state_name(ElementState s) { return kElementStates[static_cast<std::size_t>(s)]; }
std::string_view cookie_same_site_name(CookieSameSite s) { return kSameSites[static_cast<std::size_t>(s)]; }
std::string_view snapshot_mode_name(SnapshotMode s) { return kSnapshotModes[static_cast<std::size_t>(s)]; }

Result<BrowserWaitCondition> read_browser_wait_condition(Reader& r) {
    auto content = json::read_tagged_union(r, "kind", kWaitKinds, "internally tagged enum BrowserWaitCondition");
    if (!content) return std::unexpected(content.error());
    BrowserWaitCondition out;
    out.kind = static_cast<WaitKind>(content->tag);
    const auto variant = kWaitVariants[content->tag];
    Status st;
    if (out.kind == WaitKind::Loaded) {
        st = json::read_variant_fields(*content, "BrowserWaitCondition", variant, {},
                                       [](std::size_t, Reader&) -> Status { return {}; });
    } else if (out.kind == WaitKind::Navigation) {
        static constexpr Field kFields[] = {{"initial_url"}, {"wait_until_complete"}};
        st = json::read_variant_fields(*content, "BrowserWaitCondition", variant, kFields,
                                       [&](std::size_t i, Reader& f) {
                                           return i == 0 ? fields::opt_text(f, out.initial_url)
                                                         : fields::flag(f, out.wait_until_complete);
                                       });
    } else {
        const Field field{kSingleFieldKeys[content->tag - 1], true};
        st = json::read_variant_fields(*content, "BrowserWaitCondition", variant, std::span(&field, 1),
                                       [&](std::size_t, Reader& f) { return fields::text(f, out.text); });
    }
    if (!st) return std::unexpected(r.fix_position(st.error()));
    return out;
}

Result<std::optional<ElementTarget>> read_element_target(Reader& r) {
    auto null = r.try_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<ElementTarget>{};
    static constexpr json::RecordSpec kSpec{"ElementTarget", kTargetFields};
    ElementTarget t;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) { return read_target_field(t, i, r); });
    if (!st) return std::unexpected(st.error());
    return std::optional<ElementTarget>(std::move(t));
}

Result<ElementTarget> read_flattened_element_target(const json::HeldMembers& rest) {
    static constexpr json::RecordSpec kSpec{"ElementTarget", kTargetFields};
    ElementTarget t;
    auto st = json::read_held_record(rest, kSpec, [&](std::size_t i, Reader& f) { return read_target_field(t, i, f); });
    if (!st) return std::unexpected(st.error());
    return t;
}

Result<OptionChoice> read_option_choice(Reader& r) {
    OptionChoice out;
    if (r.peek() == json::Token::String) {
        out.shape = OptionChoice::Shape::Text;
        auto text = fields::text(r, out.text);
        if (!text) return std::unexpected(text.error());
        return out;
    }
    auto text_shape = [&](std::string_view key, OptionChoice::Shape shape) {
        return [&out, key, shape](Reader& s) -> Status {
            const Field field{key, true};
            const json::RecordSpec record{"OptionChoice", std::span(&field, 1)};
            out.shape = shape;
            return json::read_record(s, record, [&](std::size_t) { return fields::text(s, out.text); });
        };
    };
    const std::function<Status(Reader&)> attempts[] = {
        text_shape("value", OptionChoice::Shape::Value),
        text_shape("label", OptionChoice::Shape::Label),
        [&out](Reader& s) -> Status {
            static constexpr Field kField[] = {{"index", true}};
            static constexpr json::RecordSpec kSpec{"OptionChoice", kField};
            out.shape = OptionChoice::Shape::Index;
            return json::read_record(s, kSpec, [&](std::size_t) -> Status {
                auto v = s.read_unsigned(UINT32_MAX, "u32");
                if (!v) return std::unexpected(v.error());
                out.index = static_cast<std::uint32_t>(*v);
                return {};
            });
        },
    };
    auto which = json::read_untagged(r, "OptionChoice", attempts);
    if (!which) return std::unexpected(which.error());
    return out;
}

Result<std::vector<OptionChoice>> read_option_choices(Reader& r) {
    std::vector<OptionChoice> out;
    auto st = json::read_list_into(r, out, [&] { return read_option_choice(r); });
    if (!st) return std::unexpected(st.error());
    return out;
}

Result<std::optional<OpenPlacement>> read_open_placement(Reader& r) {
    auto null = r.try_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return std::optional<OpenPlacement>{};
    static constexpr Field kFields[] = {{"region", true}};
    static constexpr json::RecordSpec kSpec{"OpenPlacement", kFields};
    OpenPlacement p;
    auto st = json::read_record(r, kSpec, [&](std::size_t) { return fields::text(r, p.region); });
    if (!st) return std::unexpected(st.error());
    return std::optional<OpenPlacement>(std::move(p));
}

Result<std::optional<ElementState>> read_element_state(Reader& r) {
    return read_optional_word<ElementState>(r, kElementStates);
}

Result<std::optional<CookieSameSite>> read_cookie_same_site(Reader& r) {
    return read_optional_word<CookieSameSite>(r, kSameSites);
}

Result<SnapshotMode> read_snapshot_mode(Reader& r) { return json::read_word<SnapshotMode>(r, kSnapshotModes); }

std::string placement_region_error(std::string_view region) {
    return fmt::format("placement.region must be `main` or `aside`; got `{}`", region);
}

}  // namespace orvane::control_runtime
