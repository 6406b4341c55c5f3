// Before and after an action: probing an element until it can take the
// action and stands still, reading a checkbox's state, and letting the page
// come to rest before a snapshot is attached to the action's result.
#include <fmt/format.h>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"

namespace orvane::browser {
namespace {

constexpr auto kProbePause = std::chrono::milliseconds(50);
constexpr auto kConfirmPause = std::chrono::milliseconds(30);
constexpr int kSettleAttempts = 20;
constexpr auto kSettlePause = std::chrono::milliseconds(100);

bool ends_probing(std::string_view kind) {
    return kind == "stale_ref" || kind == "usage" || kind == "unsupported" || kind == "failed";
}

// One probe: the Probe, a page failure that lets probing go on, or a failure
// that ends it.
struct ProbeOutcome {
    std::optional<Probe> probe;
    std::optional<BrowserActionError> page_failure;
};
std::expected<ProbeOutcome, BrowserError> probe_once(std::string_view tab_id, const JsonValue& args) {
    auto answer = run_page_script(tab_id, "probe", args);
    if (!answer) {
        auto& error = answer.error();
        if (error.kind != BrowserErrorKind::Action || !error.action || ends_probing(error.action->kind))
            return std::unexpected(std::move(error));
        return ProbeOutcome{std::nullopt, std::move(*error.action)};
    }
    auto probe = read_probe(compact_json(answer->get()));
    if (!probe) return std::unexpected(action_error("failed", "bad probe result: " + probe.error().to_string()));
    return ProbeOutcome{std::move(*probe), std::nullopt};
}

}  // namespace

std::string_view probe_action_name(ProbeAction action) {
    switch (action) {
        case ProbeAction::Click: return "click";
        case ProbeAction::Hover: return "hover";
        case ProbeAction::Drag: return "drag";
        case ProbeAction::Fill: return "fill";
        case ProbeAction::Type: return "type";
        case ProbeAction::Press: return "press";
        case ProbeAction::Select: return "select";
        case ProbeAction::ScrollTo: return "scroll_to";
    }
    return "click";
}

std::expected<Probe, BrowserError> wait_actionable(std::string_view tab_id, const ElementTarget& target,
                                                   ProbeAction action, WaitBudget budget) {
    const JsonValue args(Json{{"target", Json::parse(element_target_json(target))},
                              {"action", std::string(probe_action_name(action))}});
    const auto start = AutomationClock::now();
    // A flag beside a plain rectangle: g++ 12 at -O2 takes an optional one for
    // uninitialised.
    Rect previous_rect;
    bool have_previous = false;
    std::optional<BrowserActionError> last_failure;
    auto probed_at = start;
    for (;;) {
        auto outcome = probe_once(tab_id, args);
        probed_at = AutomationClock::now();
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (outcome->page_failure) {
            last_failure = std::move(outcome->page_failure);
            have_previous = false;
        } else {
            if (have_previous && previous_rect == outcome->probe->rect) return std::move(*outcome->probe);
            previous_rect = outcome->probe->rect;
            have_previous = true;
            last_failure.reset();
        }
        const auto elapsed = AutomationClock::now() - start;
        if (elapsed >= budget) break;
        // A confirming probe keeps its whole gap even past the budget: two probes
        // a few milliseconds apart read a moving element where it just was.
        if (have_previous)
            pause_for(kConfirmPause);
        else
            pause_for(std::min<std::chrono::nanoseconds>(kProbePause, budget - elapsed));
    }
    if (have_previous) {
        if (const auto since = AutomationClock::now() - probed_at; since < kConfirmPause) pause_for(kConfirmPause - since);
        auto last = probe_once(tab_id, args);
        if (last && last->probe && last->probe->rect == previous_rect) return std::move(*last->probe);
    }
    const std::uint64_t ms = whole_ms(budget);
    if (last_failure) {
        last_failure->details.push_back({"timed_out", "true"});
        last_failure->details.push_back({"timeout_ms", std::to_string(ms)});
        last_failure->message += fmt::format(" (waited {}ms)", ms);
        return std::unexpected(BrowserError::of_action(std::move(*last_failure)));
    }
    return std::unexpected(action_error("timeout", fmt::format("element did not stop moving within {}ms", ms),
                                        {ActionDetail{"timeout_ms", std::to_string(ms)}}));
}

std::expected<CheckState, BrowserError> read_check_state(std::string_view tab_id, const ElementTarget& target) {
    auto answer = run_page_script(tab_id, "check_target",
                                  JsonValue(Json{{"target", Json::parse(element_target_json(target))}}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto state = read_check_state(compact_json(answer->get()));
    if (!state) return std::unexpected(action_error("failed", "bad check state: " + state.error().to_string()));
    return *state;
}

std::expected<JsonValue, BrowserError> finish_action(JsonValue result, std::string_view tab_id,
                                                     std::string_view generation, bool snapshot) {
    if (!generation.empty() && result->is_object()) result.get()["generation"] = std::string(generation);
    return settle_after_action(std::move(result), tab_id, snapshot);
}

std::expected<JsonValue, BrowserError> settle_after_action(JsonValue result, std::string_view tab_id, bool snapshot) {
    if (!snapshot) return result;
    std::string before;
    if (result->is_object())
        if (auto g = result->find("generation"); g != result->end() && g->is_string()) before = g->get<std::string>();
    std::optional<std::string> after;
    bool measured = false;
    for (int attempt = 0; attempt < kSettleAttempts && !measured; ++attempt) {
        (void)run_page_script(tab_id, "settle", JsonValue(Json{{"quiet_ms", 150}, {"max_ms", 2000}}));
        auto metrics = run_page_script(tab_id, "metrics", JsonValue(Json::object()));
        if (metrics) {
            measured = true;
            const Json& answer = metrics->get();
            if (auto g = answer.find("generation"); g != answer.end() && g->is_string()) after = g->get<std::string>();
            break;
        }
        pause_for(kSettlePause);
    }
    const bool navigated = !after || *after != before;
    SnapshotOptions options;
    if (!navigated) options.since = "last";
    auto taken = parse_snapshot_options(tab_id, options);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (navigated && taken->get().is_object()) taken->get()["navigated"] = true;
    if (result->is_object()) result.get()["snapshot"] = std::move(taken->get());
    return result;
}

}  // namespace orvane::browser
