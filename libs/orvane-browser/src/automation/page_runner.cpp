// The page-script runner: one op of the page script in a tab's current
// document. It installs the script only where the short call finds none,
// decides each document's ref range and holds every answer to it, harvests
// the page's console into the tab's store and reads every shape of page
// failure as one BrowserActionError.
#include <fmt/format.h>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"
#include "orvane/browser/page_registries.h"
#include "orvane/browser/page_script.h"

namespace orvane::browser {
namespace {

// The members of an answer that are the runner's, not the op's.
constexpr const char* kRunnerMembers[] = {"ok", "refs_issued", "console", "console_url", "console_dropped"};

std::expected<PageAnswer, BrowserError> evaluate_answer(std::string_view tab_id, const json::Result<std::string>& call) {
    if (!call) return read_page_answer("");  // unreachable: the arguments are JSON already
    auto value = evaluate_in_tab(tab_id, page_answer_expression(*call));
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->get().is_string()) return read_page_answer("");
    return read_page_answer(value->get().get_ref<const std::string&>());
}

BrowserError navigated_ref(std::string_view ref) {
    return action_error(
        "stale_ref", fmt::format("ref {} belongs to a previous document; the page navigated, take a new snapshot", ref),
        {ActionDetail{"reason", "\"navigated\""}, ref_details(ref).front()});
}

// The first ref the arguments name (a target, a drop target or a snapshot
// root) that a recorded document of the tab issued, with that document.
struct OwnedRef {
    std::string ref;
    std::string generation;
};
std::optional<OwnedRef> owned_ref(std::string_view tab_id, const Json& args) {
    if (!args.is_object()) return std::nullopt;
    for (const char* name : {"target", "to", "root"}) {
        auto member = args.find(name);
        if (member == args.end() || !member->is_object()) continue;
        auto ref = member->find("ref");
        if (ref == member->end() || !ref->is_string()) continue;
        const auto& text = ref->get_ref<const std::string&>();
        if (auto generation = ref_owner_document(tab_id, text)) return OwnedRef{text, std::move(*generation)};
    }
    return std::nullopt;
}

// Records what the answer says of its document and console; `ref_start` is
// the start the host installed that document with (0: no install now).
std::expected<JsonValue, BrowserError> take_in(std::string_view tab_id, PageAnswer answer, std::uint64_t ref_start) {
    const std::string& generation = answer.generation;
    if (!generation.empty()) {
        if (ref_start != 0) record_installed_document(tab_id, generation, ref_start);
        if (answer.ok && answer.refs_issued &&
            check_document_refs(tab_id, generation, *answer.refs_issued) == DocumentRefsCheck::OutOfRange) {
            answer.ok = false;
            answer.error = BrowserActionError{"failed", "the page script numbered its refs outside the range it was given", {}};
        }
        harvest_console_batch(tab_id, generation, answer.console_dropped.value_or(0), answer.console, answer.console_url,
                              unix_now_ms());
    }
    if (!answer.ok) {
        BrowserActionError error = answer.error.value_or(BrowserActionError{});
        reword_stale_ref(tab_id, generation, error);
        return std::unexpected(BrowserError::of_action(std::move(error)));
    }
    Json fields = Json::parse(answer.json, nullptr, false);
    if (!fields.is_object()) return std::unexpected(action_error("failed", "the page script returned no result"));
    for (const char* name : kRunnerMembers) fields.erase(name);
    return JsonValue(std::move(fields));
}

}  // namespace

std::expected<JsonValue, BrowserError> run_page_script(std::string_view tab_id, std::string_view op,
                                                       const JsonValue& args) {
    const std::string args_text = compact_json(args.get());
    const auto owned = owned_ref(tab_id, args.get());
    auto answer = evaluate_answer(tab_id, owned ? page_guarded_call_expression(op, args_text, owned->generation)
                                                : page_call_expression(op, args_text));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An instance the host did not install (the page's own, under the name and
    // version of ours) is not believed: the host installs one of its own.
    if (!answer->missing && !answer->other_document && !answer->generation.empty() &&
        !installed_page_document(tab_id, answer->generation))
        answer->missing = true;
    std::uint64_t ref_start = 0;
    if (answer->missing) {
        ref_start = claim_ref_start(tab_id);
        // A new document numbers its refs above every recorded one, so a
        // recorded document's ref is not its own: it only gets the script.
        auto install = owned ? page_install_expression(ref_start, "console", "{}")
                             : page_install_expression(ref_start, op, args_text);
        answer = evaluate_answer(tab_id, install);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (owned && !answer->missing) {
            auto taken = take_in(tab_id, std::move(*answer), ref_start);
            if (!taken) return std::unexpected(std::move(taken.error()));
            return std::unexpected(navigated_ref(owned->ref));
        }
    }
    if (answer->other_document) {
        if (owned) return std::unexpected(navigated_ref(owned->ref));
        return std::unexpected(action_error("failed", "the page script failed"));
    }
    if (answer->missing) return std::unexpected(action_error("failed", "the page script returned no result"));
    return take_in(tab_id, std::move(*answer), ref_start);
}

ConsoleList read_tab_console(std::string_view tab_id, std::optional<std::uint64_t> since,
                             const std::vector<std::string>& levels) {
    (void)run_page_script(tab_id, "console", JsonValue(Json::object()));
    auto selection = read_console_capture(tab_id, since, levels);
    ConsoleList out;
    out.dropped = selection.dropped;
    out.last_seq = selection.last_seq;
    for (auto& e : selection.entries)
        out.entries.push_back({e.seq, std::move(e.level), std::move(e.text), std::move(e.url), e.timestamp_ms});
    return out;
}

}  // namespace orvane::browser
