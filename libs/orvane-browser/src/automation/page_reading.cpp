// Reading a tab: snapshots and readable text through the page script, and
// element information through a script of its own that needs no page script
// and leaves nothing behind.
#include <fmt/format.h>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"
#include "orvane/base/text.h"
#include "element_info_script.h"  // generated from element_info.js

namespace orvane::browser {
namespace {

// Converts a target to a JSON value by way of its JSON text, so that it nests in the arguments as
// a value and not as a quoted string.
Json target_value(const ElementTarget& target) { return Json::parse(element_target_json(target)); }

// The selector goes in as a JSON string literal, the limit as a decimal
// integer or null; nothing else of the caller's reaches the script.
std::string element_info_script(std::string_view selector, std::optional<std::uint64_t> limit) {
    // Quotes inside a selector come out escaped: a[id="x"] becomes "a[id=\"x\"]", which stays one
    // string literal in the script. A limit of 10 is inserted as 10, and no limit as null.
    return base::fill_placeholders(kElementInfoScript,
                                   {{"__SELECTOR__", compact_json(Json(std::string(selector)))},
                                    {"__LIMIT__", limit ? std::to_string(*limit) : std::string("null")}});
}

}  // namespace

// Checks the options, then builds the arguments from those that were given and runs the snapshot
// op. A bad format or since value fails before the tab is touched.
std::expected<JsonValue, BrowserError> parse_snapshot_options(std::string_view tab_id, const SnapshotOptions& options) {
    if (options.format && *options.format != "text" && *options.format != "json" && *options.format != "both")
        return std::unexpected(usage_error("format must be text, json, or both"));
    if (options.since && *options.since != "last") return std::unexpected(usage_error("since must be \"last\""));
    Json args = Json::object();
    if (options.root) args["root"] = target_value(*options.root);
    if (options.format) args["format"] = *options.format;
    // Presence is tested, not the number, so a given 0 is still sent. An option left out is absent
    // from the arguments, not null.
    if (options.max_nodes) args["max_nodes"] = *options.max_nodes;
    if (options.max_chars) args["max_chars"] = *options.max_chars;
    if (options.since) args["since"] = *options.since;
    if (options.full) args["full"] = true;
    return run_page_script(tab_id, "snapshot", JsonValue(std::move(args)));
}

// The same snapshot for callers that work with ControlError; only the error type differs from
// parse_snapshot_options.
std::expected<JsonValue, ControlError> snapshot_tab(std::string_view tab_id, const SnapshotOptions& options) {
    return page_result_or_failure(parse_snapshot_options(tab_id, options));
}

// Follows the same rule as the snapshot arguments: without a target or a character limit the keys
// are missing, and "all" is sent only when true.
std::expected<JsonValue, ControlError> read_page_text(std::string_view tab_id, const TextOptions& options) {
    Json args = Json::object();
    if (options.target) args["target"] = target_value(*options.target);
    if (options.max_chars) args["max_chars"] = *options.max_chars;
    if (options.all) args["all"] = true;
    return page_result_or_failure(run_page_script(tab_id, "text", JsonValue(std::move(args))));
}

// Evaluates its own script directly in the tab instead of going through run_page_script. It
// therefore takes a selector and no ref, and it works where the page script has not been
// installed.
std::expected<BrowserElementInfo, BrowserError> read_element_info(std::string_view tab_id, std::string_view selector,
                                                                  std::optional<std::uint64_t> limit) {
    auto value = evaluate_in_tab(tab_id, element_info_script(selector, limit));
    if (!value) return std::unexpected(std::move(value.error()));
    // The value is written back to text because the decoder takes JSON text. An answer that does
    // not decode becomes a native-input error carrying the decoder's message, while an evaluation
    // failure is passed on as it is.
    auto info = read_browser_element_info(compact_json(value->get()));
    if (!info) return std::unexpected(BrowserError::native_input("failed to decode element info: " + info.error().to_string()));
    return *info;
}

std::expected<BrowserElementInfo, BrowserError> query_element(std::string_view tab_id, std::string_view selector,
                                                              std::optional<std::uint64_t> limit) {
    return read_element_info(tab_id, selector, limit);
}

// Takes no limit from the caller: the script gets 4096 in place of null, so each check of a wait
// is made with the same bound.
std::expected<BrowserElementInfo, BrowserError> element_info_for_wait(std::string_view tab_id,
                                                                      std::string_view selector) {
    return read_element_info(tab_id, selector, 4096);
}

}  // namespace orvane::browser
