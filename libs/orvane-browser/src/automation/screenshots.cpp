// Screenshots of a tab: the viewport (optionally with set-of-marks drawn by
// the page script), the whole page from its origin, or one element's box.
#include <algorithm>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"

namespace orvane::browser {
namespace {

using Png = std::expected<std::vector<std::uint8_t>, webview::WebViewError>;

// Each capture below passes through here, so a webview failure reaches the callers as a
// BrowserError like the failures of the page script.
std::expected<std::vector<std::uint8_t>, BrowserError> captured(Png png) {
    if (!png) return std::unexpected(BrowserError::web_view(windows::to_string(png.error())));
    return std::move(*png);
}

// A member that is a number, else 0.
double number_member(const Json& answer, const char* name) {
    auto it = answer.find(name);
    return it != answer.end() && it->is_number() ? it->get<double>() : 0;
}

// Captures what is visible in the tab. With marks it draws the overlay, waits for a frame,
// captures and removes the overlay again, in that order.
std::expected<MarkedScreenshot, BrowserError> viewport(std::string_view tab_id, const webview::WebViewAddress& view,
                                                       bool marks) {
    Json facts{{"scope", "viewport"}};
    // Without marks the page script is not run at all, so the plain capture does not depend on the
    // page answering.
    if (!marks) {
        auto png = captured(run_to_end(webview::async_capture_preview_png(view)));
        if (!png) return std::unexpected(std::move(png.error()));
        return MarkedScreenshot{std::move(*png), JsonValue(std::move(facts))};
    }
    // A failure here ends the screenshot before anything is captured, so the caller does not get
    // an unmarked image in place of a marked one.
    auto drawn = run_page_script(tab_id, "marks", JsonValue(Json::object()));
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    (void)run_page_script(tab_id, "frame", JsonValue(Json::object()));  // the overlay is painted once it answers
    // The result is not checked until clear_marks has been run. Returning at once on a failed
    // capture would leave the overlay on the page.
    auto png = captured(run_to_end(webview::async_capture_preview_png(view)));
    (void)run_page_script(tab_id, "clear_marks", JsonValue(Json::object()));
    if (!png) return std::unexpected(std::move(png.error()));
    const Json& answer = drawn->get();
    // Copies only the members the page gave. "truncated" is renamed to "marks_truncated", so that
    // the facts do not read as if the image itself had been cut.
    for (const auto& [from, to] : {std::pair{"marks", "marks"}, {"truncated", "marks_truncated"}, {"viewport", "viewport"}})
        if (auto it = answer.find(from); it != answer.end()) facts[to] = *it;
    return MarkedScreenshot{std::move(*png), JsonValue(std::move(facts))};
}

// Asks the page for its size and captures from the origin, cutting each side to
// kMaxFullPageExtent.
std::expected<MarkedScreenshot, BrowserError> full_page(std::string_view tab_id, const webview::WebViewAddress& view) {
    auto metrics = run_page_script(tab_id, "metrics", JsonValue(Json::object()));
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    const Json& answer = metrics->get();
    const double width = number_member(answer, "width");
    const double height = number_member(answer, "height");
    // A missing or non-numeric side was read as 0 and is refused here as well. Written as a
    // negated comparison, the test would also catch NaN, which "<= 0" would let through.
    if (!(width > 0) || !(height > 0)) return std::unexpected(action_error("failed", "the page has no size"));
    // Both directions are cut: a very wide page would otherwise ask the engine for an image it cannot make.
    const bool clipped = width > kMaxFullPageExtent || height > kMaxFullPageExtent;
    // Each side is cut on its own and nothing is scaled. A page half the limit wide and twice the
    // limit high gives an image of half the limit by the limit, showing the upper half of the
    // page.
    webview::ScreenshotClip clip{webview::ScreenshotViewport{std::min(width, kMaxFullPageExtent),
                                                             std::min(height, kMaxFullPageExtent)}};
    auto png = captured(run_to_end(webview::async_capture_screenshot(view, clip)));
    if (!png) return std::unexpected(std::move(png.error()));
    Json facts = Json::object();
    // The key is present only when something was cut; its absence means the whole page was asked
    // for.
    if (clipped) facts["clipped"] = true;
    facts["scope"] = "full_page";
    // Gives the page's full size, not the clipped one, so the caller can tell how much is missing.
    // The lookups with at() cannot throw, since both members were found to be numbers above.
    facts["page"] = Json{{"width", answer.at("width")}, {"height", answer.at("height")}};
    return MarkedScreenshot{std::move(*png), JsonValue(std::move(facts))};
}

// Brings the element into view, asks for its box and captures that rectangle. The budget covers
// only the wait for the element.
std::expected<MarkedScreenshot, BrowserError> element(std::string_view tab_id, const webview::WebViewAddress& view,
                                                      const ElementTarget& target, WaitBudget budget) {
    auto probe = wait_actionable(tab_id, target, ProbeAction::ScrollTo, budget);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // Uses the probe's ref, so the box belongs to the element that was waited for even if the
    // caller's selector would now match another one.
    auto box = run_page_script(tab_id, "element_box", JsonValue(Json{{"target", {{"ref", probe->ref}}}}));
    if (!box) return std::unexpected(std::move(box.error()));
    // Only a failure matters here; the answer itself is not used.
    if (auto metrics = run_page_script(tab_id, "metrics", JsonValue(Json::object())); !metrics)
        return std::unexpected(std::move(metrics.error()));
    const Json& answer = box->get();
    const Json document = answer.contains("document") ? answer.at("document") : Json::object();
    // Document coordinates: the capture reaches beyond the viewport.
    webview::ScreenshotClip clip{webview::ScreenshotRect{number_member(document, "x"), number_member(document, "y"),
                                                         number_member(document, "width"),
                                                         number_member(document, "height")}};
    auto png = captured(run_to_end(webview::async_capture_screenshot(view, clip)));
    if (!png) return std::unexpected(std::move(png.error()));
    Json facts{{"scope", "element"}, {"ref", probe->ref}};
    // This is the page's "rect", reported beside the image, while the clip was made from
    // "document". The key is always present and is null when the page gave no rect.
    facts["rect"] = answer.contains("rect") ? answer.at("rect") : Json(nullptr);
    return MarkedScreenshot{std::move(*png), JsonValue(std::move(facts))};
}

// Finds the tab's view, refuses combinations that cannot be drawn and hands over to the function
// for the scope. A tab without a view is reported ahead of a usage error.
std::expected<MarkedScreenshot, BrowserError> capture(std::string_view tab_id, const ScreenshotScope& scope, bool marks,
                                                      WaitBudget budget) {
    auto view = find_tab_webview(tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    using Kind = ScreenshotScope::Kind;
    // Marks are drawn for the viewport only. The request is refused, not answered without marks,
    // so the caller does not take a plain image for an annotated one.
    if (marks && scope.kind == Kind::FullPage)
        return std::unexpected(usage_error("annotated screenshots cover the viewport; drop full_page"));
    if (marks && scope.kind == Kind::Element)
        return std::unexpected(usage_error("annotated screenshots cover the viewport; drop the element"));
    const auto address = (*view)->address();
    switch (scope.kind) {
        case Kind::Viewport: return viewport(tab_id, address, marks);
        case Kind::FullPage: return full_page(tab_id, address);
        case Kind::Element: return element(tab_id, address, scope.element, budget);
    }
    // Only a kind outside the enumerators gets here, and it is answered with a plain viewport
    // capture.
    return viewport(tab_id, address, false);
}

}  // namespace

// The entry point for callers that work with ControlError: it runs capture and converts the error.
// The budget has an effect only for an element, as the other two scopes do not wait for one.
std::expected<MarkedScreenshot, ControlError> take_marked_screenshot(std::string_view tab_id,
                                                                     const ScreenshotScope& scope, bool marks,
                                                                     WaitBudget budget) {
    auto shot = capture(tab_id, scope, marks, budget);
    if (!shot) return std::unexpected(action_failure_kind(std::move(shot.error())));
    return std::move(*shot);
}

}  // namespace orvane::browser
