#pragma once
// Structured values shared by several control methods: the wait condition of
// browser.wait, how a call names an element, an option of a <select>, where a
// new page goes, and three name enums. Each reader takes a tree reader over the
// value (json::Reader in tree mode) and gives the record or the reader's error,
// whose message is the decoding text the methods put after
// "invalid args for <method>: ".
//
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"

namespace orvane::control_runtime {

enum class WaitKind : std::uint8_t {
    Loaded,
    SelectorExists,
    SelectorVisible,
    SelectorHidden,
    SelectorEditable,
    JsTrue,
    UrlEquals,
    UrlContains,
    Navigation,
};

// `text` is the one field of the single-field kinds (selector, js, url or
// text); `initial_url` and `wait_until_complete` belong to Navigation.
struct BrowserWaitCondition {
    WaitKind kind = WaitKind::Loaded;
    std::string text;
    std::optional<std::string> initial_url;
    bool wait_until_complete = false;
    friend bool operator==(const BrowserWaitCondition&, const BrowserWaitCondition&) = default;
};

struct ElementTarget {
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::uint64_t> index;
    friend bool operator==(const ElementTarget&, const ElementTarget&) = default;
};

// A bare string is Text: the option with that value, else with that label
// (what the command line's --option sends).
struct OptionChoice {
    enum class Shape : std::uint8_t { Value, Label, Index, Text };
    Shape shape = Shape::Value;
    std::string text;          // Value, Label, Text
    std::uint32_t index = 0;   // Index
    friend bool operator==(const OptionChoice&, const OptionChoice&) = default;
};

// `region` is any text here; the methods accept only "main" and "aside".
struct OpenPlacement {
    std::string region;
    friend bool operator==(const OpenPlacement&, const OpenPlacement&) = default;
};

enum class ElementState : std::uint8_t { Ready, Attached, Detached, Visible, Hidden, Enabled, Editable };
enum class CookieSameSite : std::uint8_t { Lax, Strict, None };
enum class SnapshotMode : std::uint8_t { None, Diff, Full };

std::string_view element_state_name(ElementState s);
std::string_view cookie_same_site_name(CookieSameSite s);
std::string_view snapshot_mode_name(SnapshotMode s);

json::Result<BrowserWaitCondition> read_browser_wait_condition(json::Reader& r);
// Nested form: null gives none; an object or a positional array of ref,
// selector, index.
json::Result<std::optional<ElementTarget>> read_element_target(json::Reader& r);
// Flattened form: takes `ref`, `selector` and `index` from the members an
// enclosing record left over; ignores the rest.
json::Result<ElementTarget> read_flattened_element_target(const json::HeldMembers& rest);
json::Result<OptionChoice> read_option_choice(json::Reader& r);
json::Result<std::vector<OptionChoice>> read_option_choices(json::Reader& r);
// null gives none.
json::Result<std::optional<OpenPlacement>> read_open_placement(json::Reader& r);
json::Result<std::optional<ElementState>> read_element_state(json::Reader& r);
json::Result<std::optional<CookieSameSite>> read_cookie_same_site(json::Reader& r);
// null refused.
json::Result<SnapshotMode> read_snapshot_mode(json::Reader& r);

// What methods that take a placement say about a region other than main/aside.
std::string placement_region_error(std::string_view region);

}  // namespace orvane::control_runtime
