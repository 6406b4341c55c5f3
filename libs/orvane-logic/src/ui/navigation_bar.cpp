/*
 * Applies a script's partial change to the navigation bar of the app's current page. The argument
 * is parsed into a patch that tells absent, null and given members apart, then merged into a copy
 * of the page's view state. The copy replaces the stored state only if every check passes and
 * something differs, and then the new chrome is pushed to the page. The app's chrome lock spans
 * the merge and the push, so two updates cannot interleave.
 */
#include "ui/navigation_bar.h"

#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/common/text_values.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "surface/open_surface.h"
#include "ui/page_chrome_update.h"

namespace orvane::logic::ui {
namespace {

using Settled = std::expected<vesk::Value, ApiError>;
using Colour = std::optional<std::optional<ovapp::ColorRgba>>;  // absent, cleared or set

// For the title and the colours the outer optional says whether the key was present, and the inner
// one whether it held a value or null. An outer empty leaves the bar's value alone; an inner empty
// clears it.
struct NavigationBarPatch {
    std::optional<std::optional<std::string>> title;
    std::optional<bool> home_button;
    bool style_cleared = false;
    Colour background, foreground, divider;
};


// A missing key gives an empty Colour, null gives a Colour holding an empty optional, and a string
// gives the parsed colour. Any other type, or text that does not parse, is an error.
std::expected<Colour, std::string> colour(const nlohmann::json& style, const char* key) {
    const auto found = style.find(key);
    if (found == style.end()) return Colour();
    if (found->is_null()) return Colour(std::optional<ovapp::ColorRgba>());
    if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    auto parsed = ovapp::parse_color_text(found->get<std::string>());
    if (!parsed) return std::unexpected(std::move(parsed.error().message));
    return Colour(*parsed);
}

std::expected<NavigationBarPatch, std::string> read_navigation_bar_patch(const nlohmann::json& json) {
    if (!json.is_object()) return std::unexpected("invalid type: expected struct NavigationBarPatch");
    // One unknown key refuses the whole patch, so a misspelt member is reported instead of being
    // silently ignored.
    if (auto keys = reject_unknown_keys(json, {"title", "homeButton", "style"}); !keys) return std::unexpected(keys.error());
    NavigationBarPatch patch;
    if (const auto title = json.find("title"); title != json.end()) {
        if (title->is_null()) patch.title.emplace();
        else if (title->is_string()) patch.title.emplace(title->get<std::string>());
        else return std::unexpected("invalid type for `title`: expected a string");
    }
    // Unlike title and style, a null homeButton counts as absent, as there is no cleared state for
    // it.
    if (const auto home = json.find("homeButton"); home != json.end() && !home->is_null()) {
        if (!home->is_boolean()) return std::unexpected("invalid type for `homeButton`: expected a boolean");
        patch.home_button = home->get<bool>();
    }
    if (const auto style = json.find("style"); style != json.end()) {
        // A null style resets all style values, while a style object changes only the colours it
        // names. {"style":{"dividerColor":null}} clears the divider and keeps the other two.
        if (style->is_null()) {
            patch.style_cleared = true;
        } else {
            if (!style->is_object()) return std::unexpected("invalid type for `style`: expected struct NavigationBarStylePatch");
            if (auto keys = reject_unknown_keys(*style, {"backgroundColor", "foregroundColor", "dividerColor"}); !keys)
                return std::unexpected(keys.error());
            // The first bad colour ends the read. Nothing has been applied by then, since the
            // patch is still a local value.
            for (auto [key, out] : {std::pair{"backgroundColor", &patch.background},
                                    {"foregroundColor", &patch.foreground},
                                    {"dividerColor", &patch.divider}}) {
                auto read = colour(*style, key);
                if (!read) return std::unexpected(read.error());
                *out = *read;
            }
        }
    }
    return patch;
}

asio::awaitable<Settled> update_navigation_bar(vesk::Context context, NavigationBarPatch patch) {
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    // The page is chosen before the wait for the lock. If the app navigates meanwhile, the patch
    // still goes to the page that was current when the task ran this line.
    auto page = ovapp::current_page_instance(**app);
    if (!page || !*page) co_return std::unexpected(js_error_invalid_state("navigationBar: no active page"));
    auto guard = co_await take_chrome_lock((*app)->app_id());
    {
        // The state mutex covers only this block, which has no co_await in it; a std::mutex must
        // not stay locked across a suspension. The merge works on a copy, so the refusals below
        // leave the page unchanged.
        std::lock_guard lock((*page)->state_mutex);
        auto next = (*page)->state.view_state;
        // A null title becomes an empty text.
        if (patch.title) next.title = ovapp::LocalizedText{patch.title->value_or(std::string())};
        if (patch.home_button)
            next.home_button = *patch.home_button ? ovapp::HomeButtonVisibility::Auto : ovapp::HomeButtonVisibility::Hidden;
        // The reset comes before the colours are merged, so a given colour would survive it.
        if (patch.style_cleared) next.style = {};
        for (auto [given, out] : {std::pair{&patch.background, &next.style.background_color},
                                  {&patch.foreground, &next.style.foreground_color},
                                  {&patch.divider, &next.style.divider_color}})
            if (*given) *out = **given;
        if (patch.background && *patch.background && !(*patch.background)->is_opaque())
            co_return std::unexpected(js_error_invalid_arg("navigationBar.style.backgroundColor: expected opaque #RRGGBB"));
        if (patch.foreground && *patch.foreground && !(*patch.foreground)->is_opaque())
            co_return std::unexpected(js_error_invalid_arg("navigationBar.style.foregroundColor: expected opaque #RRGGBB"));
        // A patch that changes nothing succeeds at once, without a new revision or a push.
        if (next == (*page)->state.view_state) co_return context.undefined();
        (*page)->state.view_state = std::move(next);
    }
    // The chrome lock is still held here, so a later update cannot push its chrome before this
    // one.
    auto pushing = push_page_chrome_change(*app, *page);
    if (auto pushed = co_await std::move(pushing); !pushed) co_return std::unexpected(std::move(pushed.error()));
    co_return context.undefined();
}

// A patch that cannot be read gives a rejected promise, with "navigationBar: " in front of the
// message.
vesk::Result<vesk::Value> navigation_bar_update_member(const vesk::CallInfo& call) {
    return chrome_patch_call<NavigationBarPatch>(call, "navigationBar", read_navigation_bar_patch, update_navigation_bar);
}

}  // namespace

void register_navigation_bar_operations() { register_ov_operation("navigationBar.update", navigation_bar_update_member); }

}  // namespace orvane::logic::ui
