#include "orvane/ovapp/page_chrome.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/ovapp/hook_slot.h"
#include "orvane/ovapp/ovapp.h"
#include "orvane/ovapp/page_instance.h"

namespace orvane::ovapp {
namespace {

nlohmann::ordered_json number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

using UpdaterSignature = asio::awaitable<std::expected<void, OvAppError>>(std::shared_ptr<OvApp>,
                                                                         std::shared_ptr<PageInstance>,
                                                                         std::uint64_t, bool);

HookSlot<UpdaterSignature>& updater_slot() {
    static HookSlot<UpdaterSignature> slot;
    return slot;
}

// The bootstrap, with @LAYOUT@ and @SCHEME@ for its two arguments.
constexpr std::string_view kBootstrap = R"JS((function (layout, scheme) {
  var edges = ["top", "right", "bottom", "left", "width", "height"];
  var publish = function (next, colorScheme) {
    var shown = window.__orvanePageChromeLayout;
    if (shown && shown.revision > next.revision) return;
    var rect = next.capsuleRect ? Object.freeze(Object.assign({}, next.capsuleRect)) : null;
    var frozen = Object.freeze(Object.assign({}, next, { capsuleRect: rect }));
    var root = document.documentElement;
    if (root) {
      root.style.setProperty("--ov-page-chrome-top-inset", frozen.topInset + "px");
      root.style.setProperty("--ov-page-chrome-bottom-inset", frozen.bottomInset + "px");
      root.style.setProperty("--ov-page-chrome-capsule-inline-end-inset", frozen.capsuleInlineEndInset + "px");
      for (var i = 0; i < edges.length; i++) {
        var value = rect && rect[edges[i]] != null ? rect[edges[i]] : 0;
        root.style.setProperty("--ov-page-chrome-capsule-" + edges[i], value + "px");
      }
      root.style.colorScheme = colorScheme;
      root.setAttribute("data-theme", colorScheme);
    }
    window.__orvanePageChromeLayout = frozen;
    window.dispatchEvent(new CustomEvent("ovpagechromechange", { detail: frozen }));
  };
  if (!window.__orvaneApplyPageChrome) {
    Object.defineProperty(window, "ovPageChrome", {
      configurable: false,
      enumerable: true,
      value: Object.freeze({ get layout() { return window.__orvanePageChromeLayout; } })
    });
    Object.defineProperty(window, "__orvaneApplyPageChrome", {
      configurable: false,
      enumerable: false,
      value: publish
    });
  }
  window.__orvaneApplyPageChrome(layout, scheme);
})(@LAYOUT@, @SCHEME@);
)JS";

void replace_once(std::string& text, std::string_view mark, std::string_view with) {
    const auto at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), with);
}

}  // namespace

std::expected<std::string, std::string> serialize_page_chrome_layout(const EffectivePageChromeLayout& layout) {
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
        return std::unexpected(std::string(e.what()));
    }
}

std::string scheme_json(bool dark) { return dark ? "\"dark\"" : "\"light\""; }

std::string page_chrome_bootstrap_script(std::string_view layout_json, std::string_view scheme) {
    std::string script(kBootstrap);
    // The scheme first: a layout text cannot then contribute a mark of its own.
    replace_once(script, "@SCHEME@", scheme);
    replace_once(script, "@LAYOUT@", layout_json);
    return script;
}

std::uint64_t next_page_revision(OvApp& app) {
    auto chrome = app.lock_chrome();
    if (chrome->page_revision != std::numeric_limits<std::uint64_t>::max()) ++chrome->page_revision;
    return chrome->page_revision;
}

std::uint64_t current_page_revision(const OvApp& app) { return app.lock_chrome()->page_revision; }

std::expected<void, OvAppError> push_page_chrome_layout(OvApp& app, PageInstance& page, std::uint64_t revision,
                                                        bool dark) {
    if (revision != current_page_revision(app)) return {};
    std::shared_ptr<PageWebView> webview;
    EffectivePageChromeLayout layout;
    {
        std::lock_guard lock(page.binding_mutex);
        page.chrome_layout.revision = revision;
        layout = page.chrome_layout;
        webview = page.webview;
    }
    if (!webview) return {};
    auto layout_json = serialize_page_chrome_layout(layout);
    if (!layout_json) return std::unexpected(OvAppError::bridge(fmt::format("JSON Processing Error: {}", layout_json.error())));
    return webview->execute_script(fmt::format("var f = window.__orvaneApplyPageChrome; if (f) f({}, {});",
                                               *layout_json, scheme_json(dark)));
}

void install_page_chrome_updater(PageChromeUpdater updater) { updater_slot().install(std::move(updater)); }

asio::awaitable<std::expected<void, OvAppError>> update_page_chrome(std::shared_ptr<OvApp> app,
                                                                    std::shared_ptr<PageInstance> page,
                                                                    std::uint64_t revision, bool dark) {
    auto updater = updater_slot().get();
    if (!updater) co_return std::expected<void, OvAppError>{};
    co_return co_await updater(std::move(app), std::move(page), revision, dark);
}

}  // namespace orvane::ovapp
