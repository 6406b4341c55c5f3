#include "orvane/browser/automation_records.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"

namespace orvane::browser {
namespace {

using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Result;
using json::Status;
using Ordered = nlohmann::ordered_json;

// A key given twice in any object of the text ("duplicate field `k`"): the
// parsed value would keep only the last.
Status refuse_repeated_keys(Reader& r) {
    switch (r.peek()) {
        case json::Token::Object: {
            if (auto st = r.begin_object("a map"); !st) return st;
            std::vector<std::string> seen;
            for (;;) {
                auto key = r.next_key();
                if (!key) return std::unexpected(key.error());
                if (!*key) return {};
                if (std::find(seen.begin(), seen.end(), **key) != seen.end())
                    return std::unexpected(Reader::custom("duplicate field `" + **key + "`"));
                seen.push_back(std::move(**key));
                if (auto st = r.colon(); !st) return st;
                if (auto st = refuse_repeated_keys(r); !st) return st;
            }
        }
        case json::Token::Array: {
            if (auto st = r.begin_array("a sequence"); !st) return st;
            for (;;) {
                auto more = r.next_element();
                if (!more) return std::unexpected(more.error());
                if (!*more) return {};
                if (auto st = refuse_repeated_keys(r); !st) return st;
            }
        }
        default: return r.skip_value();
    }
}

// Parses the text strictly, then reads the record from the parsed value, so
// that the record's errors are the unpositioned ones of a parsed value.
template <class T, class F>
Result<T> read_from_text(std::string_view text, F&& read) {
    if (auto st = json::parse_document(text, refuse_repeated_keys); !st) return std::unexpected(st.error());
    auto value = json::parse_document(text, [](Reader& r) { return r.read_any_ordered(); });
    if (!value) return std::unexpected(value.error());
    Reader tree(Reader::tree_value, *value);
    T out{};
    if (auto st = read(tree, out); !st) return std::unexpected(st.error());
    return out;
}

Status read_number(Reader& r, double& out) { return json::read_into(out, r.read_float()); }
Status read_text(Reader& r, std::string& out) { return json::read_into(out, r.read_string()); }
Status read_flag(Reader& r, bool& out) { return json::read_into(out, r.read_bool()); }
Status read_optional_text(Reader& r, std::optional<std::string>& out) {
    return json::read_optional(r, out, [&] { return r.read_string(); });
}

constexpr Field kRectFields[] = {{"x", true}, {"y", true}, {"width", true}, {"height", true}};
constexpr RecordSpec kRectSpec{"Rect", kRectFields};
Status read_rect_at(Reader& r, Rect& out) {
    double* slots[] = {&out.x, &out.y, &out.width, &out.height};
    return json::read_record(r, kRectSpec, [&](std::size_t i) { return read_number(r, *slots[i]); });
}

constexpr Field kPointFields[] = {{"x", true}, {"y", true}};
constexpr RecordSpec kPointSpec{"Point", kPointFields};
Status read_point_at(Reader& r, Point& out) {
    double* slots[] = {&out.x, &out.y};
    return json::read_record(r, kPointSpec, [&](std::size_t i) { return read_number(r, *slots[i]); });
}

constexpr Field kTargetFields[] = {{"ref"}, {"selector"}, {"index"}};
constexpr RecordSpec kTargetSpec{"ElementTarget", kTargetFields};

constexpr Field kProbeFields[] = {{"ref", true}, {"rect", true}, {"point", true}, {"generation"}, {"draggable"}};
constexpr RecordSpec kProbeSpec{"Probe", kProbeFields};

constexpr Field kCheckFields[] = {{"ref", true}, {"checked", true}, {"radio"}};
constexpr RecordSpec kCheckSpec{"CheckState", kCheckFields};

constexpr Field kActionErrorFields[] = {{"kind"}, {"message"}};
constexpr RecordSpec kActionErrorSpec{"BrowserActionError", kActionErrorFields};

constexpr Field kBrowserRectFields[] = {{"left", true},   {"top", true},      {"width", true},
                                        {"height", true}, {"right", true},    {"bottom", true},
                                        {"center_x", true}, {"center_y", true}, {"viewport_width", true},
                                        {"viewport_height", true}};
constexpr RecordSpec kBrowserRectSpec{"BrowserRect", kBrowserRectFields};
// The members in the order of kBrowserRectFields.
constexpr double BrowserRect::*kBrowserRectMembers[] = {
    &BrowserRect::left,   &BrowserRect::top,      &BrowserRect::width,    &BrowserRect::height,
    &BrowserRect::right,  &BrowserRect::bottom,   &BrowserRect::center_x, &BrowserRect::center_y,
    &BrowserRect::viewport_width, &BrowserRect::viewport_height};
Status read_browser_rect_at(Reader& r, BrowserRect& out) {
    return json::read_record(r, kBrowserRectSpec,
                             [&](std::size_t i) { return read_number(r, out.*kBrowserRectMembers[i]); });
}

constexpr Field kElementInfoFields[] = {{"exists", true}, {"visible", true}, {"enabled", true},
                                        {"editable", true}, {"text"},         {"text_truncated"},
                                        {"value"},          {"value_truncated"}, {"rect"}};
constexpr RecordSpec kElementInfoSpec{"BrowserElementInfo", kElementInfoFields};

std::string compact(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

Ordered browser_rect_value(const BrowserRect& rect) {
    Ordered out = Ordered::object();
    for (std::size_t i = 0; i < std::size(kBrowserRectFields); ++i)
        out[std::string(kBrowserRectFields[i].name)] = rect.*kBrowserRectMembers[i];
    return out;
}

}  // namespace

const std::string* BrowserActionError::detail(std::string_view name) const {
    for (const auto& d : details)
        if (d.name == name) return &d.value_json;
    return nullptr;
}

Result<ElementTarget> read_element_target(std::string_view json_text) {
    return read_from_text<ElementTarget>(json_text, [](Reader& r, ElementTarget& out) {
        return json::read_record(r, kTargetSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return read_optional_text(r, out.ref);
                case 1: return read_optional_text(r, out.selector);
                default: return json::read_optional(r, out.index, [&] { return r.read_unsigned(); });
            }
        });
    });
}

Result<Rect> read_rect(std::string_view json_text) { return read_from_text<Rect>(json_text, read_rect_at); }

Result<Point> read_point(std::string_view json_text) { return read_from_text<Point>(json_text, read_point_at); }

Result<Probe> read_probe(std::string_view json_text) {
    return read_from_text<Probe>(json_text, [](Reader& r, Probe& out) {
        return json::read_record(r, kProbeSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return read_text(r, out.ref);
                case 1: return read_rect_at(r, out.rect);
                case 2: return read_point_at(r, out.point);
                case 3: return read_optional_text(r, out.generation);
                default: return read_flag(r, out.draggable);
            }
        });
    });
}

Result<CheckState> read_check_state(std::string_view json_text) {
    return read_from_text<CheckState>(json_text, [](Reader& r, CheckState& out) {
        return json::read_record(r, kCheckSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return read_text(r, out.ref);
                case 1: return read_flag(r, out.checked);
                default: return read_flag(r, out.radio);
            }
        });
    });
}

Result<BrowserActionError> read_browser_action_error(std::string_view json_text) {
    return read_from_text<BrowserActionError>(json_text, [](Reader& r, BrowserActionError& out) -> Status {
        auto field = [&](std::size_t i) { return read_text(r, i == 0 ? out.kind : out.message); };
        // Details have no place in the array form: there it is kind and message only.
        if (r.peek() == json::Token::Array) return json::read_record(r, kActionErrorSpec, field);
        json::HeldMembers rest;
        if (auto st = json::read_flattened_record(r, kActionErrorSpec, field, rest); !st) return st;
        for (auto& [name, value] : rest) out.details.push_back({std::move(name), compact(value)});
        return {};
    });
}

Result<BrowserRect> read_browser_rect(std::string_view json_text) {
    return read_from_text<BrowserRect>(json_text, read_browser_rect_at);
}

Result<BrowserElementInfo> read_browser_element_info(std::string_view json_text) {
    return read_from_text<BrowserElementInfo>(json_text, [](Reader& r, BrowserElementInfo& out) {
        return json::read_record(r, kElementInfoSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return read_flag(r, out.exists);
                case 1: return read_flag(r, out.visible);
                case 2: return read_flag(r, out.enabled);
                case 3: return read_flag(r, out.editable);
                case 4: return read_optional_text(r, out.text);
                case 5: return read_flag(r, out.text_truncated);
                case 6: return read_optional_text(r, out.value);
                case 7: return read_flag(r, out.value_truncated);
                default: {
                    auto is_null = r.try_null();
                    if (!is_null) return std::unexpected(is_null.error());
                    if (*is_null) return {};
                    BrowserRect rect;
                    if (auto st = read_browser_rect_at(r, rect); !st) return st;
                    out.rect = rect;
                    return {};
                }
            }
        });
    });
}

std::string element_target_json(const ElementTarget& target) {
    Ordered out = Ordered::object();
    if (target.ref) out["ref"] = *target.ref;
    if (target.selector) out["selector"] = *target.selector;
    if (target.index) out["index"] = *target.index;
    return compact(out);
}

std::string browser_rect_json(const BrowserRect& rect) { return compact(browser_rect_value(rect)); }

std::string browser_element_info_json(const BrowserElementInfo& info) {
    Ordered out = Ordered::object();
    out["exists"] = info.exists;
    out["visible"] = info.visible;
    out["enabled"] = info.enabled;
    out["editable"] = info.editable;
    if (info.text) out["text"] = *info.text;
    if (info.text_truncated) out["text_truncated"] = true;
    if (info.value) out["value"] = *info.value;
    if (info.value_truncated) out["value_truncated"] = true;
    if (info.rect) out["rect"] = browser_rect_value(*info.rect);
    return compact(out);
}

std::string browser_action_error_json(const BrowserActionError& error) {
    Ordered out = Ordered::object();
    out["kind"] = error.kind;
    out["message"] = error.message;
    for (const auto& d : error.details) {
        auto value = Ordered::parse(d.value_json, nullptr, false);
        out[d.name] = value.is_discarded() ? Ordered(d.value_json) : std::move(value);
    }
    return compact(out);
}

}  // namespace orvane::browser
