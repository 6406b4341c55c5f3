#pragma once
// The records page automation exchanges with the page script and with the
// element-info query, and their JSON wire form.
//
// Reading: every reader takes JSON text, checks it strictly (orvane-base's
// reader: duplicate keys refused, 128 levels) and reads the record from the
// parsed value, either an object (unknown members ignored) or an array giving
// the fields in the order listed below. Errors carry no position:
//   "missing field `point`", "duplicate field `x`",
//   "invalid length 9, expected struct BrowserRect with 10 elements" (array too short),
//   "invalid length 11, expected fewer elements in array" (array too long),
//   "invalid type: string \"x\", expected struct Rect" (neither object nor array),
//   "invalid type: ..., expected f64" / "a string" / "a boolean" for a field.
// A text that is not JSON gives the reader's syntax error.
//
// Writing gives compact JSON text with the members in the order listed.
// Everything here is pure and may be used from any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_reader.h"

namespace orvane::browser {

// How an automation call names an element: exactly one of ref and selector;
// index picks among a selector's matches, from 0. Written with only the
// members that are set, in the order ref, selector, index.
struct ElementTarget {
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::uint64_t> index;
    friend bool operator==(const ElementTarget&, const ElementTarget&) = default;
};

// CSS pixels of the top viewport. All fields required.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// The success result of the page script's `probe`: ref, rect and point are
// required; generation is null or absent when unknown; draggable defaults to
// false. The result's other members are not part of the record.
struct Probe {
    std::string ref;
    Rect rect;
    Point point;
    std::optional<std::string> generation;
    bool draggable = false;
    friend bool operator==(const Probe&, const Probe&) = default;
};

// The success result of `check_target`: ref and checked required (a mixed
// state reads as not checked), radio defaults to false; `mixed` is ignored.
struct CheckState {
    std::string ref;
    bool checked = false;
    bool radio = false;
    friend bool operator==(const CheckState&, const CheckState&) = default;
};

// One member of a failure's details: its name and its value as compact JSON.
struct ActionDetail {
    std::string name;
    std::string value_json;
    friend bool operator==(const ActionDetail&, const ActionDetail&) = default;
};

// The `error` member of a failed page-script result. kind and message take
// their defaults when absent; every other member is kept, in the page's
// order, as a detail (reason, ref, target, covered_by, point, ...).
struct BrowserActionError {
    std::string kind = "failed";
    std::string message = "the page script failed";
    std::vector<ActionDetail> details;

    // The detail's value as compact JSON, or none.
    const std::string* detail(std::string_view name) const;
    friend bool operator==(const BrowserActionError&, const BrowserActionError&) = default;
};

// An element's box as the element-info query reports it. All fields required.
struct BrowserRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double right = 0;
    double bottom = 0;
    double center_x = 0;
    double center_y = 0;
    double viewport_width = 0;
    double viewport_height = 0;
    friend bool operator==(const BrowserRect&, const BrowserRect&) = default;
};

// The element-info query's answer for a selector: the four flags required;
// text, value and rect null or absent when unknown; the truncation flags
// default to false. Written with the members present only, the truncation
// flags only when true.
struct BrowserElementInfo {
    bool exists = false;
    bool visible = false;
    bool enabled = false;
    bool editable = false;
    std::optional<std::string> text;
    bool text_truncated = false;
    std::optional<std::string> value;
    bool value_truncated = false;
    std::optional<BrowserRect> rect;
    friend bool operator==(const BrowserElementInfo&, const BrowserElementInfo&) = default;
};

json::Result<ElementTarget> read_element_target(std::string_view json_text);
json::Result<Rect> read_rect(std::string_view json_text);
json::Result<Point> read_point(std::string_view json_text);
json::Result<Probe> read_probe(std::string_view json_text);
json::Result<CheckState> read_check_state(std::string_view json_text);
json::Result<BrowserActionError> read_browser_action_error(std::string_view json_text);
json::Result<BrowserRect> read_browser_rect(std::string_view json_text);
json::Result<BrowserElementInfo> read_browser_element_info(std::string_view json_text);

std::string element_target_json(const ElementTarget& target);
std::string browser_rect_json(const BrowserRect& rect);
std::string browser_element_info_json(const BrowserElementInfo& info);
// {"kind", "message", then every detail}.
std::string browser_action_error_json(const BrowserActionError& error);

}  // namespace orvane::browser
