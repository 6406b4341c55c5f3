// The tab primitives of page automation: a script in the tab, the page's
// location, the tab's URL and the preparation for trusted input. Each looks
// the tab's web view up anew and lets it go when it is done.
#include "../process_state.h"
#include "automation_internal.h"
#include "orvane/base/once_slot.h"
#include "orvane/base/text.h"
#include "orvane/messaging/first_of.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"

namespace orvane::browser {
namespace {

// A script that the web view runs as a function body (one that begins with a
// declaration or a statement keyword) rather than as an expression.
bool statement_script(std::string_view script) {
    const auto t = base::trim_white_space(script);
    static constexpr std::string_view kStarts[] = {"const ", "let ",  "var ",    "if ",     "for ",     "while ",
                                                   "try ",   "return", "function "};
    for (auto start : kStarts)
        if (t.starts_with(start)) return true;
    return false;
}

}  // namespace

std::expected<JsonValue, BrowserError> evaluate_in_tab(std::string_view tab_id, std::string script) {
    return evaluate_in_tab_within(tab_id, std::move(script), std::nullopt);
}

std::expected<JsonValue, BrowserError> evaluate_in_tab_within(std::string_view tab_id, std::string script,
                                                              std::optional<std::chrono::nanoseconds> limit) {
    auto view = find_tab_webview(tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    // The web view's value keeps no member order, so an expression's value
    // comes back as the page's own JSON text and is read here in order.
    const bool as_text = !statement_script(script);
    if (as_text) script = "JSON.stringify([await (" + script + "\n)])";
    std::optional<webview::EvalResult> answer;
    if (!limit) {
        answer = webview::evaluate_script_blocking((*view)->address(), std::move(script));
    } else if (!run_to_end(messaging::finishes_within(
                   messaging::result_into(webview::async_evaluate_script((*view)->address(), std::move(script)), answer),
                   *limit)) ||
               !answer) {
        return std::unexpected(BrowserError::timeout(whole_ms(*limit), "the script"));
    }
    auto& value = *answer;
    if (!value) return std::unexpected(BrowserError::eval(webview::to_string(value.error())));
    if (as_text && value->is_string()) {
        auto read = Json::parse(value->get<std::string>(), nullptr, false);
        if (read.is_array() && read.size() == 1) return JsonValue(std::move(read[0]));
    }
    return JsonValue(Json::parse(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

std::expected<PageLocation, BrowserError> read_page_location(std::string_view tab_id) {
    // The time origin is the document's own: a reload gets a new one.
    auto value = evaluate_in_tab(tab_id, "[String(location.href), document.readyState, String(performance.timeOrigin)]");
    if (!value) return std::unexpected(std::move(value.error()));
    PageLocation out;
    const Json& answer = value->get();
    if (answer.is_array()) {
        if (answer.size() > 0 && answer[0].is_string()) out.href = answer[0].get<std::string>();
        if (answer.size() > 1 && answer[1].is_string()) out.ready_state = answer[1].get<std::string>();
        if (answer.size() > 2 && answer[2].is_string()) out.document = answer[2].get<std::string>();
    }
    return out;
}

std::expected<std::optional<std::string>, BrowserError> automation_tab_url(std::string_view tab_id) {
    auto recorded = tab_current_url(tab_id);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    auto view = find_tab_webview(tab_id);
    if (!view) return std::unexpected(std::move(view.error()));
    auto shown = run_to_end(webview::async_current_url((*view)->address()));
    if (shown && *shown) {
        update_tab_page_info(tab_id, std::nullopt, std::string_view(**shown), std::nullopt);
        return *shown;
    }
    return *recorded;
}

std::expected<std::optional<std::string>, BrowserError> capture_tab_url(std::string_view tab_id) {
    return automation_tab_url(tab_id);
}

bool set_tab_preparation_handler(TabPreparationHandler handler) {
    return detail::StateRef()->installed.set_once(&detail::Installed::tab_preparation,
                                                  std::make_shared<const TabPreparationHandler>(std::move(handler)));
}

std::expected<void, BrowserError> prepare_tab_for_input(std::string_view tab_id) {
    if (is_standalone_tab(tab_id)) return {};
    const auto handler = detail::StateRef()->installed.get(&detail::Installed::tab_preparation);
    if (handler == nullptr || !*handler) return {};
    std::optional<BrowserError> last;
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto prepared = (*handler)(tab_id);
        if (prepared) return {};
        last = std::move(prepared.error());
        pause_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(last ? std::move(*last)
                                : BrowserError::native_input("failed to prepare browser tab: " + std::string(tab_id)));
}

}  // namespace orvane::browser
