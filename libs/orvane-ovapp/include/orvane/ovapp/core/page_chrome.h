#pragma once
// Page chrome in page documents: the layout the host pushes into each page (top
// and bottom insets, the capsule's rectangle), its JSON form, the bootstrap
// script that defines the page's chrome API at document start, the per-path
// table of layouts of an app, and the push of a layout into a page, which
// happens only while the layout's revision is the app's current one.
//
// Threads: any thread unless stated.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

struct PageChromeRect {
    double width = 0;
    double height = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;
    friend bool operator==(const PageChromeRect&, const PageChromeRect&) = default;
};

struct EffectivePageChromeLayout {
    std::uint64_t revision = 0;
    double top_inset = 0;     // `topInset`
    double bottom_inset = 0;  // `bottomInset`
    std::optional<PageChromeRect> capsule_rect;  // `capsuleRect`, null when absent
    double capsule_inline_end_inset = 0;         // `capsuleInlineEndInset`
    friend bool operator==(const EffectivePageChromeLayout&, const EffectivePageChromeLayout&) = default;
};

// The JSON text {"revision","topInset","bottomInset","capsuleRect",
// "capsuleInlineEndInset"} in this order; capsuleRect null or {"width",
// "height","top","right","bottom","left"}; a number that is not finite is
// written as null. Fails (InvalidParameter, the writer's text) only when
// writing fails.
std::expected<std::string, OvAppError> serialize_page_chrome_layout(const EffectivePageChromeLayout& layout);

// "dark" or "light" as a JSON string.
std::string scheme_json(bool dark);

// The self-running page-chrome bootstrap script called with a layout and a
// colour scheme (both JSON texts, inserted as they are). In the document it
// defines, once, the read-only `window.ovPageChrome` (getter `layout`) and the
// hidden `window.__orvaneApplyPageChrome(layout, scheme)`, which ignores a
// layout whose revision is older than the one shown, sets the root element's
// `--ov-page-chrome-*` properties, colour scheme and `data-theme`, stores the
// frozen layout as `window.__orvanePageChromeLayout` and dispatches
// "ovpagechromechange" on `window`; then it applies its own arguments.
std::string page_chrome_bootstrap_script(std::string_view layout_json, std::string_view scheme_json);

// The entry kept per page path in an app's chrome table.
struct PageChromeLayoutRecord {
    std::optional<PageChromeRect> capsule_rect;
    std::uint64_t revision = 0;
    double top_inset = 0;
    double bottom_inset = 0;
    double capsule_inline_end_inset = 0;
    friend bool operator==(const PageChromeLayoutRecord&, const PageChromeLayoutRecord&) = default;
};

// Raises the app's page revision counter (it stays at its maximum instead of
// wrapping) and gives the new value.
std::uint64_t next_page_revision(OvApp& app);
// The app's current page-chrome revision.
std::uint64_t current_page_revision(const OvApp& app);

// A capsule rectangle from its JSON text: one object with the six keys
// (each required and given once, unknown keys ignored) or an array of exactly
// six numbers in field order. Errors: InvalidParameter holding the strict
// reader's message, whose
// expectation text is "struct PageChromeRect with 6 elements".
std::expected<PageChromeRect, OvAppError> parse_page_chrome_rect(std::string_view text);

// Stores `record` under `page_path`, replacing and giving back the earlier one.
using PageChromeTable = std::unordered_map<std::string, PageChromeLayoutRecord>;
std::optional<PageChromeLayoutRecord> store_page_chrome_layout(PageChromeTable& table, const std::string& page_path,
                                                               PageChromeLayoutRecord record);

// The page's inset below the host's bar: 28.0 when one of the app's opened
// surfaces shows `page_path` with the full chrome mode, else 0.0.
double top_inset_for_page(const OvApp& app, std::string_view page_path);

// When `revision` is still the app's page revision: stamps the page path's
// chrome entry (an empty one is made when there is none) with it and runs
// "var f = window.__orvaneApplyPageChrome; if (f) f({layout}, {scheme});" in
// the page's web view (none bound: nothing to run). Any other revision:
// success without running anything. Errors: the web view's.
std::expected<void, OvAppError> push_page_chrome_layout(OvApp& app, PageInstance& page, std::uint64_t revision,
                                                        bool dark);

// The UI-update handler of the window host: asked for the capsule of an app's
// window, it answers the rectangle as JSON text, or nothing.
using CapsuleQuery = std::function<std::optional<std::string>(const std::string& app_id)>;
void install_capsule_query(CapsuleQuery query);

// Recomputes the page's chrome layout at `revision` and pushes it: the capsule
// (asked of the installed handler for a page with its own navigation bar), the
// top inset, and the layout stored under the page path, unless a newer revision
// exists (then success, a newer update follows). Errors: a capsule answer that
// does not read (InvalidParameter "page chrome rect: {reader message}"), and
// those of push_page_chrome_layout. Runs on any executor.
asio::awaitable<std::expected<void, OvAppError>> update_page_chrome(std::shared_ptr<OvApp> app,
                                                                    std::shared_ptr<PageInstance> page,
                                                                    std::uint64_t revision, bool dark);

}  // namespace orvane::ovapp
