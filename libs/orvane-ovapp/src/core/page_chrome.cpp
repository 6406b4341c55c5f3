/*
 * Works out how much room the host's chrome takes on a page and hands the result to the page's
 * script. update_page_chrome is the main path: it resolves the page, asks the installed query for
 * the capsule rectangle, stores a record under the page path and calls push_page_chrome_layout,
 * which runs a script in the web view. The revision in the instance state orders this work:
 * next_page_revision starts a new round, and a round whose number is no longer current stops
 * without an error.
 */
#include "orvane/ovapp/core/page_chrome.h"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "core/process_state.h"
#include "page_chrome_script.h"  // generated from page_chrome.js

namespace orvane::ovapp {
namespace {

// JSON has no NaN or infinity, so a non-finite inset goes out as null.
nlohmann::ordered_json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

// A page shown in a surface with the full host chrome sits below the host's bar.
constexpr double kFullChromeTopInset = 28.0;
constexpr std::uint8_t kFullChromeMode = 1;
// The page keeps this much room beside the capsule.
constexpr double kCapsuleEndGap = 12.0;

}  // namespace

// The capsuleRect key is written even when there is no capsule, as null, so its presence says
// nothing; its value does. A failed dump comes back as an error value, not as an exception.
std::expected<std::string, OvAppError> serialize_page_chrome_layout(const EffectivePageChromeLayout& layout) {
    nlohmann::ordered_json j;
    j["revision"] = layout.revision;
    j["topInset"] = number(layout.top_inset);
    j["bottomInset"] = number(layout.bottom_inset);
    if (layout.capsule_rect) {
        const auto& r = *layout.capsule_rect;
        nlohmann::ordered_json rect;
        rect["width"] = number(r.width);
        rect["height"] = number(r.height);
        rect["top"] = number(r.top);
        rect["right"] = number(r.right);
        rect["bottom"] = number(r.bottom);
        rect["left"] = number(r.left);
        j["capsuleRect"] = std::move(rect);
    } else {
        j["capsuleRect"] = nullptr;
    }
    j["capsuleInlineEndInset"] = number(layout.capsule_inline_end_inset);
    try {
        return j.dump();
    } catch (const std::exception& e) {
        return std::unexpected(OvAppError::invalid_parameter(std::string(e.what())));
    }
}

// The inner quotes belong to the result: push_page_chrome_layout splices it into script source as
// a complete string literal.
std::string scheme_json(bool dark) { return dark ? "\"dark\"" : "\"light\""; }

std::string page_chrome_bootstrap_script(std::string_view layout_json, std::string_view scheme) {
    return base::fill_placeholders(kPageChromeScript, {{"__LAYOUT__", layout_json}, {"__SCHEME__", scheme}});
}

// Once the number moves on, work still carrying an older one fails its revision check. The count
// stops at its largest value instead of wrapping round to numbers already used.
std::uint64_t next_page_revision(OvApp& app) {
    auto state = app.lock_instance_state();
    if (state->page_revision != std::numeric_limits<std::uint64_t>::max()) ++state->page_revision;
    return state->page_revision;
}

std::uint64_t current_page_revision(const OvApp& app) { return app.lock_instance_state()->page_revision; }

std::expected<PageChromeRect, OvAppError> parse_page_chrome_rect(std::string_view text) {
    static constexpr json::Field kFields[] = {{"width", true}, {"height", true}, {"top", true},
                                              {"right", true}, {"bottom", true}, {"left", true}};
    static constexpr json::RecordSpec kSpec{"PageChromeRect", kFields};
    auto parsed = json::parse_document(text, [](json::Reader& r) -> json::Result<PageChromeRect> {
        PageChromeRect rect;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            // The order must match kFields, because i is the field's position there: index 3 has
            // to be right in both.
            double* parts[] = {&rect.width, &rect.height, &rect.top, &rect.right, &rect.bottom, &rect.left};
            auto value = r.read_float();
            if (!value) return std::unexpected(value.error());
            *parts[i] = *value;
            return {};
        });
        if (!st) return std::unexpected(st.error());
        return rect;
    });
    if (!parsed) return std::unexpected(OvAppError::invalid_parameter(parsed.error().to_string()));
    return *parsed;
}

// Returns the record that was replaced, or nullopt for a page's first one. It takes no lock, so
// the caller must hold the one that guards the table.
std::optional<PageChromeLayoutRecord> store_page_chrome_layout(PageChromeTable& table, const std::string& page_path,
                                                               PageChromeLayoutRecord record) {
    auto found = table.find(page_path);
    if (found == table.end()) {
        table.emplace(page_path, std::move(record));
        return std::nullopt;
    }
    return std::exchange(found->second, std::move(record));
}

// Takes the instance state lock itself, so update_page_chrome calls it before its own locked
// block. One matching surface in full chrome mode is enough for 28; otherwise the inset is 0.
double top_inset_for_page(const OvApp& app, std::string_view page_path) {
    auto state = app.lock_instance_state();
    for (const auto& [id, surface] : state->opened_surfaces) {
        if (surface.content_page_path == page_path && surface.chrome_mode == kFullChromeMode) return kFullChromeTopInset;
    }
    return 0.0;
}

std::expected<void, OvAppError> push_page_chrome_layout(OvApp& app, PageInstance& page, std::uint64_t revision,
                                                        bool dark) {
    EffectivePageChromeLayout layout;
    {
        auto state = app.lock_instance_state();
        // A newer round has begun and will do its own push, so giving way to it counts as success.
        if (state->page_revision != revision) return {};
        // The subscript creates a record when the page has none, so a push with nothing stored
        // sends the record's defaults.
        auto& entry = state->page_chrome[page.path];
        entry.revision = revision;
        // Copied out so that the lock is released before the web view is called.
        layout = EffectivePageChromeLayout{entry.revision, entry.top_inset, entry.bottom_inset, entry.capsule_rect,
                                           entry.capsule_inline_end_inset};
    }
    auto webview = page_webview_handle(page);
    if (!webview) return {};
    const auto layout_json = serialize_page_chrome_layout(layout).value_or("{}");
    // The function is looked up when the script runs and skipped if absent, so a document that has
    // not defined it raises no script error.
    return webview->execute_script(
        fmt::format("var f = window.__orvaneApplyPageChrome; if (f) f({}, {});", layout_json, scheme_json(dark)));
}

// An empty query is stored as a null pointer, which removes the one installed before.
void install_capsule_query(CapsuleQuery query) {
    detail::CoreStateRef()->installed.replace(&detail::CoreInstalled::capsule_query,
                                              query ? std::make_shared<CapsuleQuery>(std::move(query)) : nullptr);
}

// The shared pointers are taken by value so that the coroutine frame owns them; references could
// dangle by the time the body runs.
asio::awaitable<std::expected<void, OvAppError>> update_page_chrome(std::shared_ptr<OvApp> app,
                                                                    std::shared_ptr<PageInstance> page,
                                                                    std::uint64_t revision, bool dark) {
    const auto chrome = resolve_page_for_url(*app, page->path);
    std::optional<PageChromeRect> capsule;
    if (chrome.navigation_style == NavigationStyle::Custom) {
        std::optional<std::string> answer;
        if (const auto query = detail::CoreStateRef()->installed.get(&detail::CoreInstalled::capsule_query); query && *query) answer = (*query)(app->app_id());
        if (answer) {
            auto rect = parse_page_chrome_rect(*answer);
            // A malformed answer ends the round before anything is stored, so the previous record
            // stays. No answer at all is not an error and just means no capsule.
            if (!rect) {
                co_return std::unexpected(
                    OvAppError::invalid_parameter(fmt::format("page chrome rect: {}", rect.error().message)));
            }
            capsule = *rect;
        }
    }
    const double top_inset = top_inset_for_page(*app, page->path);
    {
        auto state = app->lock_instance_state();
        // A newer round may have started during the query, so the revision is compared under the
        // same lock that covers the store.
        if (state->page_revision != revision) co_return std::expected<void, OvAppError>{};
        PageChromeLayoutRecord record;
        record.capsule_rect = capsule;
        record.revision = revision;
        record.top_inset = top_inset;
        record.bottom_inset = 0.0;
        // With a capsule 80 wide the inset is 80 + 12 = 92; without one it is 0.
        record.capsule_inline_end_inset = capsule ? capsule->width + kCapsuleEndGap : 0.0;
        store_page_chrome_layout(state->page_chrome, page->path, std::move(record));
    }
    co_return push_page_chrome_layout(*app, *page, revision, dark);
}

}  // namespace orvane::ovapp
