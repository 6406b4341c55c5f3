// Page actions: the steps every action shares (probe, act on the probe's ref
// only, finish), the navigation wait and settling after the action.
#include <fmt/format.h>

#include "automation_internal.h"
#include "file_upload.h"
#include "trusted_input.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/webview/session.h"

namespace orvane::browser {
namespace {

using ActionKind = PageAction::Kind;

// Gives the name an action kind has in messages; run_action uses it in its final error. SetFiles
// maps to "set_input_files", which differs from the name of the function that carries it out. The
// returned views point at string literals, so they stay valid for the life of the program.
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
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // with switch warnings enabled can point out a newly added kind that lacks a name.
    return "action";
}

// Builds the element argument passed to the page script. It carries the ref of a probe or an
// earlier read, not the caller's selector, so the script acts on the very element that was
// checked.
Json ref_target(const std::string& ref) { return Json{{"ref", ref}}; }

// Runs one op of the page script and unwraps the answer to plain Json, so that callers can pick
// out members. A failure is passed on unchanged, which lets check test its code with
// is_page_failure.
std::expected<Json, BrowserError> page_op(std::string_view tab_id, std::string_view op, Json args) {
    auto answer = run_page_script(tab_id, op, JsonValue(std::move(args)));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->get());
}

// Copies the answer's member into the result when the page gave it.
void copy_member(Json& result, const Json& answer, const char* name) {
    // A missing member leaves the result without that key, while a member that is present but null
    // is copied as null.
    if (auto it = answer.find(name); it != answer.end()) result[name] = *it;
}

// Reads the document's generation from a metrics answer. A missing or non-string member gives an
// empty string, the same value the other actions pass to finish_action when their probe has no
// generation.
std::string generation_of(const Json& answer) {
    auto it = answer.find("generation");
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The probe is the whole of scroll_to: it scrolls the element into view.
std::expected<JsonValue, BrowserError> scroll_to(const PageActionRequest& request, const ElementTarget& target) {
    // No prepare_tab_for_input comes first, unlike in the other actions here, because no mouse or
    // key input follows.
    auto probe = wait_actionable(request.tab_id, target, ProbeAction::ScrollTo, request.timeout);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // The ref comes from the probe, so a caller who passed a selector gets back a ref for the
    // element that was found.
    Json result{{"ref", probe->ref},
                {"rect",
                 {{"x", probe->rect.x}, {"y", probe->rect.y}, {"width", probe->rect.width}, {"height", probe->rect.height}}}};
    return finish_action(JsonValue(std::move(result)), request.tab_id, probe->generation.value_or(""), false);
}

// Prepares the tab and probes the element for the action.
std::expected<Probe, BrowserError> prepared_probe(const PageActionRequest& request, const ElementTarget& target,
                                                  ProbeAction action) {
    // The order matters: the tab is made ready for input before the wait begins, and a tab that
    // cannot be prepared fails without any probe being made.
    if (auto prepared = prepare_tab_for_input(request.tab_id); !prepared) return std::unexpected(std::move(prepared.error()));
    return wait_actionable(request.tab_id, target, action, request.timeout);
}

// Resolves the tab to the address that the input dispatchers take. The actions call it after their
// waits, just before sending input, so the view is looked up when it is needed and not held across
// a wait.
std::expected<webview::WebViewAddress, BrowserError> tab_view(std::string_view tab_id) {
    auto view = find_tab_webview(tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    return (*view)->address();
}

// Tries a real mouse move to the probed point first and falls back to the page script. The
// result's "trusted" member tells the caller which of the two took place.
std::expected<JsonValue, BrowserError> hover(const PageActionRequest& request, const ElementTarget& target) {
    auto probe = prepared_probe(request, target, ProbeAction::Hover);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto view = tab_view(request.tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    // There are three outcomes: an error ends the action, true means the input was delivered, and
    // false means the page script has to do the work instead. Drag and type read their dispatch
    // results in the same way.
    auto trusted = trusted_input_result(dispatch_mouse_input(*view, MouseInput{MouseInput::Kind::Move, probe->point}));
    if (!trusted) return std::unexpected(std::move(trusted.error()));
    if (!*trusted)
        if (auto page = page_op(request.tab_id, "hover", Json{{"target", ref_target(probe->ref)}}); !page)
            return std::unexpected(std::move(page.error()));
    return finish_action(JsonValue(Json{{"ref", probe->ref}, {"trusted", *trusted}}), request.tab_id,
                         probe->generation.value_or(""), false);
}

// Needs two elements, so it probes three times: the source, the drop target, then the source
// again. Each probe is given the full request.timeout, not a share of it.
std::expected<JsonValue, BrowserError> drag(const PageActionRequest& request, const ElementTarget& target) {
    const auto& to = request.action.to;
    // Checked before the tab is prepared, so a request without a drop target fails without
    // touching the page.
    if (!to) return std::unexpected(usage_error("drag needs to: { ref } or { selector }"));
    auto first = prepared_probe(request, target, ProbeAction::Drag);
    if (!first) return std::unexpected(std::move(first.error()));
    // The drop target only has to be in view; it may be disabled or covered.
    auto drop = wait_actionable(request.tab_id, *to, ProbeAction::ScrollTo, request.timeout);
    if (!drop) return std::unexpected(std::move(drop.error()));
    // Probed again: bringing the drop target into view may have moved the source.
    auto source = wait_actionable(request.tab_id, ElementTarget{first->ref, std::nullopt, std::nullopt},
                                  ProbeAction::Drag, request.timeout);
    if (!source) return std::unexpected(std::move(source.error()));
    auto view = tab_view(request.tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    // Stays false for a draggable element, which sends it straight to the page script below
    // without any mouse input being tried.
    bool trusted = false;
    // Drag events of a draggable element come only from the page script.
    if (!source->draggable) {
        // The start point comes from the second source probe and the end point from the drop
        // probe. The first probe's point is not used, since the page may have scrolled after it
        // was taken.
        auto dragged = trusted_input_result(
            dispatch_mouse_input(*view, MouseInput{MouseInput::Kind::Drag, source->point, drop->point}));
        if (!dragged) return std::unexpected(std::move(dragged.error()));
        trusted = *dragged;
    }
    if (!trusted)
        if (auto page = page_op(request.tab_id, "drag", Json{{"target", ref_target(source->ref)}, {"to", ref_target(drop->ref)}});
            !page)
            return std::unexpected(std::move(page.error()));
    // The reported ref and generation are those of the second source probe, the one the drag was
    // based on.
    return finish_action(JsonValue(Json{{"ref", source->ref}, {"to", drop->ref}, {"trusted", trusted}}), request.tab_id,
                         source->generation.value_or(""), false);
}

// Sets the value through the page script alone. No trusted input is tried, so the result has no
// "trusted" member.
std::expected<JsonValue, BrowserError> fill(const PageActionRequest& request, const ElementTarget& target) {
    auto probe = prepared_probe(request, target, ProbeAction::Fill);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto answer = page_op(request.tab_id, "fill", Json{{"target", ref_target(probe->ref)}, {"value", request.action.text}});
    if (!answer) return std::unexpected(std::move(answer.error()));
    Json result{{"ref", probe->ref}};
    // The value reported is the one the page script answered with, not an echo of the requested
    // text.
    copy_member(result, *answer, "value");
    return finish_action(JsonValue(std::move(result)), request.tab_id, probe->generation.value_or(""), false);
}

// Works in two steps: the page script focuses the field and clears it if asked, then the text is
// sent as trusted input, or through the page script when that is not available.
std::expected<JsonValue, BrowserError> type(const PageActionRequest& request, const ElementTarget& target) {
    auto probe = prepared_probe(request, target, ProbeAction::Type);
    if (!probe) return std::unexpected(std::move(probe.error()));
    const Json element = ref_target(probe->ref);
    // Must come before the typing, because type_trusted is given only the view and the text and no
    // element: the keyboard focus decides where the text lands.
    if (auto focused = page_op(request.tab_id, "focus_for_typing", Json{{"target", element}, {"clear", request.action.clear}});
        !focused)
        return std::unexpected(std::move(focused.error()));
    auto view = tab_view(request.tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    auto trusted = trusted_input_result(type_trusted(*view, request.action.text));
    if (!trusted) return std::unexpected(std::move(trusted.error()));
    // Only the page-script path below adds "value". After trusted typing the result holds just
    // "ref" and "trusted".
    Json result{{"ref", probe->ref}};
    if (!*trusted) {
        // The field was emptied when it was focused: clearing it again would lose what was typed before.
        auto answer = page_op(request.tab_id, "type", Json{{"target", element}, {"text", request.action.text}, {"clear", false}});
        if (!answer) return std::unexpected(std::move(answer.error()));
        copy_member(result, *answer, "value");
    }
    result["trusted"] = *trusted;
    return finish_action(JsonValue(std::move(result)), request.tab_id, probe->generation.value_or(""), false);
}

// The only action here that works without a target: the key then goes to whatever has the focus.
// With a target, that element is probed and focused first.
std::expected<JsonValue, BrowserError> press(const PageActionRequest& request) {
    if (auto prepared = prepare_tab_for_input(request.tab_id); !prepared) return std::unexpected(std::move(prepared.error()));
    Json result = Json::object();
    // Stays empty when there is neither a target nor a snapshot request, which saves a page-script
    // call whose answer nobody asked for.
    std::string generation;
    if (const auto& target = request.action.target) {
        auto probe = wait_actionable(request.tab_id, *target, ProbeAction::Press, request.timeout);
        if (!probe) return std::unexpected(std::move(probe.error()));
        // The key dispatch below names no element, so the focus has to be on the target before the
        // key is sent.
        if (auto focused = page_op(request.tab_id, "focus", Json{{"target", ref_target(probe->ref)}}); !focused)
            return std::unexpected(std::move(focused.error()));
        result["ref"] = probe->ref;
        generation = probe->generation.value_or("");
    } else if (request.snapshot) {
        // The document before the key, so that settling can tell a navigation.
        auto metrics = page_op(request.tab_id, "metrics", Json::object());
        if (!metrics) return std::unexpected(std::move(metrics.error()));
        generation = generation_of(*metrics);
    }
    // Waiting, focusing or reading metrics may have taken a while since the first preparation, so
    // the tab is prepared again right before the key goes out.
    if (auto prepared = prepare_tab_for_input(request.tab_id); !prepared) return std::unexpected(std::move(prepared.error()));
    auto view = tab_view(request.tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    // No page-script form: an unsupported key press is the action's failure.
    if (auto pressed = dispatch_key_input(*view, request.action.text); !pressed)
        return std::unexpected(BrowserError::input(webview::to_string(pressed.error())));
    return finish_action(JsonValue(std::move(result)), request.tab_id, generation, false);
}

// Turns one choice into the form the page script takes. A Text choice of "Blue" becomes the bare
// string "Blue", a Value choice of "b" becomes {"value":"b"}, and an Index choice of 2 becomes
// {"index":2}. Only the Index form reads choice.index.
Json option_json(const OptionChoice& choice) {
    switch (choice.form) {
        case OptionChoice::Form::Text: return Json(choice.text);
        case OptionChoice::Form::Value: return Json{{"value", choice.text}};
        case OptionChoice::Form::Label: return Json{{"label", choice.text}};
        case OptionChoice::Form::Index: return Json{{"index", choice.index}};
    }
    return Json(choice.text);
}

std::expected<JsonValue, BrowserError> select_option(const PageActionRequest& request, const ElementTarget& target) {
    // An empty list is refused before the tab is touched; it is not taken as a request to clear
    // the selection.
    if (request.action.options.empty()) return std::unexpected(usage_error("pass at least one option"));
    auto probe = prepared_probe(request, target, ProbeAction::Select);
    if (!probe) return std::unexpected(std::move(probe.error()));
    Json options = Json::array();
    for (const auto& choice : request.action.options) options.push_back(option_json(choice));
    auto answer = page_op(request.tab_id, "select_option", Json{{"target", ref_target(probe->ref)}, {"options", std::move(options)}});
    if (!answer) return std::unexpected(std::move(answer.error()));
    Json result{{"ref", probe->ref}};
    // Reports the selection as the page script answered it, so the caller can compare it with what
    // was asked for.
    copy_member(result, *answer, "selected");
    return finish_action(JsonValue(std::move(result)), request.tab_id, probe->generation.value_or(""), false);
}

// Reads the state first, clicks only if it differs from the wanted one, and reads it again to
// confirm. The waiting at the start and the click share one time budget.
std::expected<JsonValue, BrowserError> check(const PageActionRequest& request, const ElementTarget& target) {
    const std::string_view tab = request.tab_id;
    const bool wanted = request.action.checked;
    if (auto prepared = prepare_tab_for_input(tab); !prepared) return std::unexpected(std::move(prepared.error()));
    const auto start = AutomationClock::now();
    auto state = read_check_state(tab, target);
    // Only "not_found" is retried, since the element may still appear; another error ends the wait
    // at once. The first read comes before the loop, so even a zero timeout gives one attempt.
    while (!state && is_page_failure(state.error(), "not_found") && AutomationClock::now() - start < request.timeout) {
        pause_for(kRetryPause);
        state = read_check_state(tab, target);
    }
    if (!state) return std::unexpected(std::move(state.error()));
    // From here on the control is addressed by its ref, so the second read looks at the element
    // that was read first and does not run the caller's selector again.
    const ElementTarget control{state->ref, std::nullopt, std::nullopt};
    Json result{{"ref", state->ref}};
    // The control is already as wanted, so no click is sent; a click would toggle a checkbox the
    // wrong way. This comes before the radio test, so asking to uncheck a radio button that is not
    // checked succeeds with "changed" false.
    if (state->checked == wanted) {
        result["checked"] = wanted;
        result["changed"] = false;
        return JsonValue(std::move(result));
    }
    if (state->radio && !wanted)
        return std::unexpected(usage_error("a radio button cannot be unchecked; check another one in its group"));
    // The click gets what the wait left over. With a timeout of 5 s and 2 s spent, 3 s remain;
    // once 5 s or more are spent the budget is zero, never negative.
    const auto spent = AutomationClock::now() - start;
    const WaitBudget remaining = spent < request.timeout ? request.timeout - spent : WaitBudget::zero();

    // A control hidden by styling is reached through its visible label.
    ElementTarget clicked = control;
    // Asked once and only for its failure: "not_visible" leads to the label lookup. Other failures
    // are not returned here, and trusted_click then works on the control itself.
    auto probe = page_op(tab, "probe", Json{{"target", ref_target(state->ref)}, {"action", "click"}});
    if (!probe && is_page_failure(probe.error(), "not_visible")) {
        auto label = page_op(tab, "label_for", Json{{"target", ref_target(state->ref)}});
        // If there is no label, or the lookup fails, the control stays the thing to click and
        // trusted_click decides the outcome.
        if (label)
            if (auto it = label->find("label"); it != label->end() && it->is_string()) clicked.ref = it->get<std::string>();
    }
    auto click = trusted_click(tab, clicked, 1, MouseButton::Left, remaining);
    if (!click) return std::unexpected(std::move(click.error()));
    // Reads the control even when its label was clicked, because the checked state belongs to the
    // control.
    auto after = read_check_state(tab, control);
    if (!after) return std::unexpected(std::move(after.error()));
    // A click that was delivered is not proof of a change, since a page can cancel it or set the
    // state back. The details are JSON text, so the ref is written with quotes and the state as a
    // bare true or false.
    if (after->checked != wanted)
        return std::unexpected(action_error("failed", "clicking did not change the checked state",
                                            {ActionDetail{"ref", compact_json(Json(state->ref))},
                                             ActionDetail{"checked", after->checked ? "true" : "false"}}));
    result["checked"] = after->checked;
    result["changed"] = true;
    copy_member(result, click->get(), "trusted");
    // The check state is not used as a source for the generation, so it is asked for here, after
    // the click and the second read.
    auto metrics = page_op(tab, "metrics", Json::object());
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    return finish_action(JsonValue(std::move(result)), tab, generation_of(*metrics), false);
}

// Picks the handler for the kind. Every kind except Press needs a target, which is checked once
// here so that the handlers can take it by reference.
std::expected<JsonValue, BrowserError> run_action(const PageActionRequest& request) {
    const auto& action = request.action;
    // Has to come before the target check, because a key press may go without a target.
    if (action.kind == ActionKind::Press) return press(request);
    if (!action.target) return std::unexpected(usage_error("pass a ref (from a snapshot) or a selector"));
    const auto& target = *action.target;
    switch (action.kind) {
        case ActionKind::Click:
            return trusted_click(request.tab_id, target, action.click_count, action.button, request.timeout);
        case ActionKind::Hover: return hover(request, target);
        case ActionKind::Drag: return drag(request, target);
        case ActionKind::Fill: return fill(request, target);
        case ActionKind::Type: return type(request, target);
        case ActionKind::ScrollTo: return scroll_to(request, target);
        case ActionKind::SelectOption: return select_option(request, target);
        case ActionKind::Check: return check(request, target);
        case ActionKind::SetFiles: return set_files(request.tab_id, target, action.paths, request.timeout);
        // Already handled above; the case is listed so that the switch names every kind.
        case ActionKind::Press: break;
    }
    return std::unexpected(usage_error(fmt::format("unknown browser handler: {}", action_name(action.kind))));
}

}  // namespace

// Runs the action, then waits for the navigation if one was asked for, then settles. An error in a
// later step is returned even though the action itself has already been carried out on the page.
std::expected<PageActionOutcome, BrowserError> perform_page_action(const PageActionRequest& request) {
    std::optional<std::string> initial_url;
    // Having a value is what asks for the wait; the value itself only says whether to wait until
    // loading is complete. A request holding false therefore still waits for the navigation.
    if (request.wait_navigation) {
        // Must be read before the action. A quick navigation could otherwise have changed the URL
        // already, and the wait would compare the new address with itself.
        auto url = capture_tab_url(request.tab_id);
        if (!url) return std::unexpected(std::move(url.error()));
        initial_url = std::move(*url);
    }
    auto result = run_action(request);
    if (!result) return std::unexpected(std::move(result.error()));

    PageActionOutcome out;
    if (request.wait_navigation) {
        BrowserWaitCondition condition;
        condition.kind = BrowserWaitCondition::Kind::Navigation;
        condition.initial_url = std::move(initial_url);
        condition.wait_until_complete = *request.wait_navigation;
        // The wait gets the full request.timeout again, apart from what the action used.
        auto waited = wait_for_condition(request.tab_id, condition, request.timeout);
        if (!waited) return std::unexpected(std::move(waited.error()));
        out.navigation = std::move(*waited);
    }
    // Settling comes last, so when a navigation was awaited it deals with the tab as it is after
    // that wait.
    auto settled = settle_after_action(std::move(*result), request.tab_id, request.snapshot);
    if (!settled) return std::unexpected(std::move(settled.error()));
    out.result = std::move(*settled);
    return out;
}

}  // namespace orvane::browser
