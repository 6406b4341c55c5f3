// Reading a tab: snapshots and readable text through the page script, and
// element information through a script of its own that needs no page script
// and leaves nothing behind.
#include <fmt/format.h>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"

namespace orvane::browser {
namespace {

Json target_value(const ElementTarget& target) { return Json::parse(element_target_json(target)); }

// The selector goes in as a JSON string literal, the limit as a decimal
// integer or null; nothing else of the caller's reaches the script.
constexpr std::string_view kElementInfoScript = R"((() => {
  const selector = __SELECTOR__;
  const limit = __LIMIT__;
  const cut = (v) => {
    const text = v === null || v === undefined ? '' : String(v);
    if (typeof limit === 'number' && limit >= 0 && text.length > limit) return [text.slice(0, limit), true];
    return [text, false];
  };
  if (typeof selector !== 'string' || selector.trim() === '') throw new Error('selector must not be empty');
  let el;
  try {
    el = document.querySelector(selector);
  } catch (e) {
    throw new Error('invalid selector: ' + (e && e.message !== undefined ? e.message : e));
  }
  if (!el) return { exists: false, visible: false, enabled: false, editable: false };
  const r = el.getBoundingClientRect();
  const s = window.getComputedStyle(el);
  const disabled = !!el.disabled || el.getAttribute('aria-disabled') === 'true';
  const tag = String(el.tagName || '').toLowerCase();
  const type = tag === 'input' ? (String(el.type || '').toLowerCase() || 'text') : '';
  const noText = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
  const editable = !!el.isContentEditable ||
    (tag === 'textarea' && !disabled && !el.readOnly) ||
    (tag === 'input' && !disabled && !el.readOnly && !noText.includes(type));
  const opacity = s.opacity === '' ? 1 : Number(s.opacity);
  const visible = r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 &&
    r.top < window.innerHeight && r.left < window.innerWidth &&
    s.visibility !== 'hidden' && s.display !== 'none' && opacity !== 0;
  const raw = el.innerText || el.textContent || '';
  const [text, textCut] = cut(String(raw).replace(/\s+/g, ' ').trim());
  const hasValue = 'value' in el;
  const [value, valueCut] = hasValue ? cut(el.value) : [null, false];
  return {
    exists: true, visible, enabled: !disabled, editable,
    text, text_truncated: textCut, value, value_truncated: valueCut,
    rect: {
      left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom,
      center_x: r.left + r.width / 2, center_y: r.top + r.height / 2,
      viewport_width: window.innerWidth, viewport_height: window.innerHeight,
    },
  };
})())";

std::string element_info_script(std::string_view selector, std::optional<std::uint64_t> limit) {
    std::string script(kElementInfoScript);
    auto put = [&](std::string_view placeholder, const std::string& value) {
        const auto at = script.find(placeholder);
        script.replace(at, placeholder.size(), value);
    };
    // The limit first: the selector's text may hold anything.
    put("__LIMIT__", limit ? std::to_string(*limit) : std::string("null"));
    put("__SELECTOR__", compact_json(Json(std::string(selector))));
    return script;
}

}  // namespace

std::expected<JsonValue, BrowserError> parse_snapshot_options(std::string_view tab_id, const SnapshotOptions& options) {
    if (options.format && *options.format != "text" && *options.format != "json" && *options.format != "both")
        return std::unexpected(usage_error("format must be text, json, or both"));
    if (options.since && *options.since != "last") return std::unexpected(usage_error("since must be \"last\""));
    Json args = Json::object();
    if (options.root) args["root"] = target_value(*options.root);
    if (options.format) args["format"] = *options.format;
    if (options.max_nodes) args["max_nodes"] = *options.max_nodes;
    if (options.max_chars) args["max_chars"] = *options.max_chars;
    if (options.since) args["since"] = *options.since;
    if (options.full) args["full"] = true;
    return run_page_script(tab_id, "snapshot", JsonValue(std::move(args)));
}

std::expected<JsonValue, ControlError> snapshot_tab(std::string_view tab_id, const SnapshotOptions& options) {
    return page_result_or_failure(parse_snapshot_options(tab_id, options));
}

std::expected<JsonValue, ControlError> read_page_text(std::string_view tab_id, const TextOptions& options) {
    Json args = Json::object();
    if (options.target) args["target"] = target_value(*options.target);
    if (options.max_chars) args["max_chars"] = *options.max_chars;
    if (options.all) args["all"] = true;
    return page_result_or_failure(run_page_script(tab_id, "text", JsonValue(std::move(args))));
}

std::expected<BrowserElementInfo, BrowserError> read_element_info(std::string_view tab_id, std::string_view selector,
                                                                  std::optional<std::uint64_t> limit) {
    auto value = evaluate_in_tab(tab_id, element_info_script(selector, limit));
    if (!value) return std::unexpected(std::move(value.error()));
    auto info = read_browser_element_info(compact_json(value->get()));
    if (!info) return std::unexpected(BrowserError::native_input("failed to decode element info: " + info.error().to_string()));
    return *info;
}

std::expected<BrowserElementInfo, BrowserError> query_element(std::string_view tab_id, std::string_view selector,
                                                              std::optional<std::uint64_t> limit) {
    return read_element_info(tab_id, selector, limit);
}

std::expected<BrowserElementInfo, BrowserError> element_info_for_wait(std::string_view tab_id,
                                                                      std::string_view selector) {
    return read_element_info(tab_id, selector, 4096);
}

}  // namespace orvane::browser
