// Page actions: the steps every action shares (probe, act on the probe's ref
// only, finish), the navigation wait and settling after the action.
#include <fmt/format.h>

#include "automation_internal.h"
#include "file_upload.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"

namespace orvane::browser {
namespace {

using ActionKind = PageAction::Kind;

std::string_view action_name(ActionKind kind) {
    switch (kind) {
        case ActionKind::Click: return "click";
        case ActionKind::Hover: return "hover";
        case ActionKind::Drag: return "drag";
        case ActionKind::Fill: return "fill";
        case ActionKind::Type: return "type";
        case ActionKind::Press: return "press";
        case ActionKind::ScrollTo: return "scroll_to";
        case ActionKind::SelectOption: return "select_option";
        case ActionKind::Check: return "check";
        case ActionKind::SetFiles: return "set_input_files";
    }
    return "action";
}

// The probe is the whole of scroll_to: it scrolls the element into view.
std::expected<JsonValue, BrowserError> scroll_to(const PageActionRequest& request, const ElementTarget& target) {
    auto probe = wait_actionable(request.tab_id, target, ProbeAction::ScrollTo, request.timeout);
    if (!probe) return std::unexpected(std::move(probe.error()));
    Json result{{"ref", probe->ref},
                {"rect",
                 {{"x", probe->rect.x}, {"y", probe->rect.y}, {"width", probe->rect.width}, {"height", probe->rect.height}}}};
    return finish_action(JsonValue(std::move(result)), request.tab_id, probe->generation.value_or(""), false);
}

}  // namespace

std::expected<PageActionOutcome, BrowserError> perform_page_action(const PageActionRequest& request) {
    std::optional<std::string> initial_url;
    if (request.wait_navigation) {
        auto url = capture_tab_url(request.tab_id);
        if (!url) return std::unexpected(std::move(url.error()));
        initial_url = std::move(*url);
    }
    const auto kind = request.action.kind;
    if (kind != ActionKind::ScrollTo && kind != ActionKind::SetFiles)
        return std::unexpected(
            action_error("unsupported", fmt::format("{} is not available in this build", action_name(kind))));
    if (!request.action.target) return std::unexpected(usage_error("pass a ref (from a snapshot) or a selector"));
    auto result = kind == ActionKind::ScrollTo
                      ? scroll_to(request, *request.action.target)
                      : set_files(request.tab_id, *request.action.target, request.action.paths, request.timeout);
    if (!result) return std::unexpected(std::move(result.error()));

    PageActionOutcome out;
    if (request.wait_navigation) {
        BrowserWaitCondition condition;
        condition.kind = BrowserWaitCondition::Kind::Navigation;
        condition.initial_url = std::move(initial_url);
        condition.wait_until_complete = *request.wait_navigation;
        auto waited = wait_for_condition(request.tab_id, condition, request.timeout);
        if (!waited) return std::unexpected(std::move(waited.error()));
        out.navigation = std::move(*waited);
    }
    auto settled = settle_after_action(std::move(*result), request.tab_id, request.snapshot);
    if (!settled) return std::unexpected(std::move(settled.error()));
    out.result = std::move(*settled);
    return out;
}

}  // namespace orvane::browser
