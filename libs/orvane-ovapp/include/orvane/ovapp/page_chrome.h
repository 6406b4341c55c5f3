#pragma once
// Page chrome in page documents: the layout the host pushes into each page (top
// and bottom insets, the capsule's rectangle), its JSON form, the bootstrap
// script that defines the page's chrome API at document start, and the two ways
// the host hands a page its chrome (a push into the document, and the
// platform's chrome update of an isolated page).
//
// Threads: any thread unless stated.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/error.h"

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
// written as null. Fails only when writing fails.
std::expected<std::string, std::string> serialize_page_chrome_layout(const EffectivePageChromeLayout& layout);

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

// Raises the app's page revision counter (it stays at its maximum instead of
// wrapping) and gives the new value.
std::uint64_t next_page_revision(OvApp& app);
// The app's current page-chrome revision.
std::uint64_t current_page_revision(const OvApp& app);

// When `revision` is the app's current page revision: records the page's
// layout at that revision and runs "var f = window.__orvaneApplyPageChrome; if
// (f) f({layout}, {scheme});" in the page's web view (none bound: nothing to
// run). Any other revision: nothing, success. Errors: the web view's.
std::expected<void, OvAppError> push_page_chrome_layout(OvApp& app, PageInstance& page, std::uint64_t revision,
                                                        bool dark);

// The platform's chrome update of one page (navigation bar, tab bar,
// appearance). The window host installs it; until then there is no platform
// chrome to update and update_page_chrome succeeds without doing anything.
using PageChromeUpdater = std::function<asio::awaitable<std::expected<void, OvAppError>>(
    std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page, std::uint64_t revision, bool dark)>;
void install_page_chrome_updater(PageChromeUpdater updater);

asio::awaitable<std::expected<void, OvAppError>> update_page_chrome(std::shared_ptr<OvApp> app,
                                                                    std::shared_ptr<PageInstance> page,
                                                                    std::uint64_t revision, bool dark);

}  // namespace orvane::ovapp
