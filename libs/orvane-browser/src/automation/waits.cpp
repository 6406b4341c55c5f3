// Waiting for a tab: one polling loop behind every condition. It checks at
// once, then every 50 ms until the condition holds or the budget is spent;
// nothing is held between checks, so the tab may navigate or close meanwhile.
#include <fmt/format.h>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/webview/types.h"

namespace orvane::browser {
namespace {

using Kind = BrowserWaitCondition::Kind;

// Evaluates a wait condition again and again until it holds, fails or runs out of time. A single
// check reads the page or the element afresh and answers with a result, with nothing yet, or with
// an error; the loop turns these into return, another round, or the end of the wait. The public
// waits only build a condition and hand it to that loop. A navigation wait also needs a baseline
// of URL and document, taken before whatever is to cause the navigation.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The check's verdict: none while the condition does not hold yet.
using Check = std::expected<std::optional<BrowserWaitResult>, BrowserError>;

// A read that the tab's own navigation cut short says nothing of the condition
// yet: the next check reads the new document, which is often what the wait is for.
bool cut_by_navigation(const BrowserError& error) {
    // Compares message texts, as the script call turns the web view's error into an Eval error
    // with this same text. If that conversion changes, this test must change with it, or a
    // navigation would end the wait as a failure.
    static const std::string kCut = webview::to_string(
        webview::WebViewEvalError{webview::WebViewEvalError::Kind::NavigationChanged, {}});
    return error.kind == BrowserErrorKind::Eval && error.message == kCut;
}

Check check_selector(std::string_view tab_id, const BrowserWaitCondition& condition) {
    auto info = element_info_for_wait(tab_id, condition.text);
    if (!info) return std::unexpected(std::move(info.error()));
    bool holds = false;
    switch (condition.kind) {
        case Kind::SelectorExists: holds = info->exists; break;
        case Kind::SelectorVisible: holds = info->exists && info->visible; break;
        // An element that doesn't exist counts as hidden, so waiting for a removed element
        // succeeds.
        case Kind::SelectorHidden: holds = !info->exists || !info->visible; break;
        // Serves SelectorEditable, the one selector kind without a case of its own.
        default: holds = info->exists && info->visible && info->enabled && info->editable; break;
    }
    // Read even while the condition doesn't hold: the call also updates the tab's recorded URL,
    // and its error ends the wait.
    auto url = automation_tab_url(tab_id);
    if (!url) return std::unexpected(std::move(url.error()));
    if (!holds) return std::nullopt;
    BrowserWaitResult out;
    out.element = std::move(*info);
    out.current_url = std::move(*url);
    return out;
}

// `left` bounds the condition's own script, which is the page's to make slow.
Check check_once(std::string_view tab_id, const BrowserWaitCondition& condition, std::chrono::nanoseconds left) {
    switch (condition.kind) {
        case Kind::Loaded: {
            auto location = read_page_location(tab_id);
            if (!location) return std::unexpected(std::move(location.error()));
            auto url = automation_tab_url(tab_id);
            if (!url) return std::unexpected(std::move(url.error()));
            bool holds = location->ready_state == "complete";
            // A complete document may still be the previous one, so its address must also match
            // the tab's URL when one is known.
            if (holds && *url) holds = location->href && url_compare_key(*location->href) == url_compare_key(**url);
            if (!holds) return std::nullopt;
            BrowserWaitResult out;
            out.current_url = location->href;
            out.value = JsonValue(Json(location->ready_state));
            return out;
        }
        case Kind::SelectorExists:
        case Kind::SelectorVisible:
        case Kind::SelectorHidden:
        case Kind::SelectorEditable: return check_selector(tab_id, condition);
        case Kind::JsTrue: {
            auto value = evaluate_in_tab_within(tab_id, condition.text, left);
            // A script that used up its time limit means "not yet"; the loop alone decides whether
            // the budget is spent. Other script errors are passed on.
            if (!value && value.error().kind == BrowserErrorKind::Timeout) return std::nullopt;
            if (!value) return std::unexpected(std::move(value.error()));
            auto url = automation_tab_url(tab_id);
            if (!url) return std::unexpected(std::move(url.error()));
            // Only the JSON value true counts; 1, "true" or an object keep the wait going.
            if (!(value->get().is_boolean() && value->get().get<bool>())) return std::nullopt;
            BrowserWaitResult out;
            out.value = std::move(*value);
            out.current_url = std::move(*url);
            return out;
        }
        case Kind::UrlEquals:
        case Kind::UrlContains:
        case Kind::Navigation: {
            auto location = read_page_location(tab_id);
            if (!location) return std::unexpected(std::move(location.error()));
            // URL waits need a ready document besides the matching address, so a match alone
            // doesn't end them.
            const bool ready = is_document_ready_state(location->ready_state);
            bool holds = false;
            if (condition.kind == Kind::UrlEquals)
                holds = ready && location->href && url_compare_key(*location->href) == url_compare_key(condition.text);
            else if (condition.kind == Kind::UrlContains)
                holds = ready && location->href && location->href->find(condition.text) != std::string::npos;
            else {
                // The query counts: /s?q=a to /s?q=b is a navigation; so
                // does a new document at the same address (a reload).
                const bool left = !condition.initial_url ||
                                  canonical_browser_url(location->href.value_or("")) !=
                                      canonical_browser_url(*condition.initial_url) ||
                                  (condition.initial_document && location->document &&
                                   *location->document != *condition.initial_document);
                // Both parts are needed: the ready state alone would already hold for the old
                // page, and leaving it alone would end the wait before the new one is usable.
                holds = left && (condition.wait_until_complete ? location->ready_state == "complete" : ready);
            }
            if (!holds) return std::nullopt;
            BrowserWaitResult out;
            out.current_url = location->href;
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace

// Names the condition in the timeout error. The script of a JsTrue wait is left out of the text.
std::string waiting_for_text(const BrowserWaitCondition& condition) {
    switch (condition.kind) {
        case Kind::Loaded: return "loaded";
        case Kind::SelectorExists: return fmt::format("selector exists {}", condition.text);
        case Kind::SelectorVisible: return fmt::format("selector visible {}", condition.text);
        case Kind::SelectorHidden: return fmt::format("selector hidden {}", condition.text);
        case Kind::SelectorEditable: return fmt::format("selector editable {}", condition.text);
        case Kind::JsTrue: return "js returns true";
        case Kind::UrlEquals: return fmt::format("url equals {}", condition.text);
        case Kind::UrlContains: return fmt::format("url contains {}", condition.text);
        case Kind::Navigation: return "navigation";
    }
    return "condition";
}

// Fields that the condition didn't fill are omitted instead of written as null: a URL wait gives
// only elapsed_ms and current_url, while a selector wait adds the element.
JsonValue browser_wait_result_json(const BrowserWaitResult& result) {
    Json out = Json::object();
    out["elapsed_ms"] = result.elapsed_ms;
    if (result.current_url) out["current_url"] = *result.current_url;
    if (result.element) out["element"] = Json::parse(browser_element_info_json(*result.element));
    if (result.value) out["value"] = result.value->get();
    return JsonValue(std::move(out));
}

// The budget is tested after a check, never before it, so the last check may start late. With 120
// ms and instant checks, they run at about 0, 50, 100 and 150 ms, and the wait ends after the
// fourth.
std::expected<BrowserWaitResult, BrowserError> wait_for_condition(std::string_view tab_id,
                                                                  const BrowserWaitCondition& condition,
                                                                  WaitBudget budget) {
    const auto start = AutomationClock::now();
    for (;;) {
        // A check runs at least one poll interval, so a zero budget still checks once.
        const std::chrono::nanoseconds left = std::max<std::chrono::nanoseconds>(
            budget - (AutomationClock::now() - start), kPollInterval);
        auto checked = check_once(tab_id, condition, left);
        // A read cut short by navigation falls through to the pause and is tried again; any other
        // error, such as a tab that can't be found, ends the wait without using up the budget.
        if (!checked && !cut_by_navigation(checked.error())) return std::unexpected(std::move(checked.error()));
        if (checked && *checked) {
            (*checked)->elapsed_ms = whole_ms(AutomationClock::now() - start);
            return std::move(**checked);
        }
        // With a zero budget this breaks after the first check, before any pause.
        if (AutomationClock::now() - start >= budget) break;
        pause_for(kPollInterval);
    }
    // Reports the budget that was asked for, not the time that really passed.
    return std::unexpected(BrowserError::timeout(whole_ms(budget), waiting_for_text(condition)));
}

std::expected<BrowserWaitResult, BrowserError> wait_on_condition(const BrowserWaitCondition& condition,
                                                                 WaitBudget budget, std::string_view tab_id) {
    return wait_for_condition(tab_id, condition, budget);
}

// An exact wait compares normalised keys; otherwise the text is searched for in the address just
// as the page reports it, upper and lower case included.
std::expected<BrowserWaitResult, BrowserError> wait_for_url(std::string_view tab_id, std::string_view text,
                                                            WaitBudget budget, bool exact) {
    BrowserWaitCondition condition;
    condition.kind = exact ? Kind::UrlEquals : Kind::UrlContains;
    condition.text = std::string(text);
    return wait_for_condition(tab_id, condition, budget);
}

// The baseline is read here, so only a navigation after this call counts. For one caused by a
// script, use evaluate_with_navigation_wait, which reads it before the script runs.
std::expected<BrowserWaitResult, BrowserError> wait_for_navigation(std::string_view tab_id, bool wait_until_complete,
                                                                   WaitBudget budget) {
    auto location = read_page_location(tab_id);
    if (!location) return std::unexpected(std::move(location.error()));
    BrowserWaitCondition condition;
    condition.kind = Kind::Navigation;
    condition.initial_url = location->href;
    condition.initial_document = location->document;
    condition.wait_until_complete = wait_until_complete;
    return wait_for_condition(tab_id, condition, budget);
}

// Without wait_navigation this returns the script's bare value; with it, an object holding "value"
// and "navigation". The budget starts after the script has returned and covers the wait alone.
std::expected<JsonValue, BrowserError> evaluate_with_navigation_wait(std::string_view tab_id, std::string script,
                                                                     bool wait_navigation, bool wait_until_complete,
                                                                     WaitBudget budget) {
    std::optional<std::string> initial_url;
    std::optional<std::string> initial_document;
    // Must run before the script: a fast navigation could otherwise become its own baseline, and
    // the wait would see no change.
    if (wait_navigation) {
        auto url = capture_tab_url(tab_id);
        if (!url) return std::unexpected(std::move(url.error()));
        initial_url = std::move(*url);
        // A page that cannot say which document it is still waits by address.
        if (auto location = read_page_location(tab_id)) initial_document = std::move(location->document);
    }
    auto value = evaluate_in_tab(tab_id, std::move(script));
    // When the script fails there is no wait, and its error is returned as it is.
    if (!value) return std::unexpected(std::move(value.error()));
    if (!wait_navigation) return std::move(*value);
    BrowserWaitCondition condition;
    condition.kind = Kind::Navigation;
    condition.initial_url = std::move(initial_url);
    condition.initial_document = std::move(initial_document);
    condition.wait_until_complete = wait_until_complete;
    auto waited = wait_for_condition(tab_id, condition, budget);
    if (!waited) return std::unexpected(std::move(waited.error()));
    Json out = Json::object();
    out["value"] = value->get();
    out["navigation"] = browser_wait_result_json(*waited).get();
    return JsonValue(std::move(out));
}

}  // namespace orvane::browser
