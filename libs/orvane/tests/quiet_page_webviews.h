#pragma once
// Page web views for the control-method tests: every page gets a view that
// takes every document and script and records nothing, since the methods
// only need a bound view.
#include <memory>
#include <string_view>

#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/page_host.h"

namespace orvane::host::testing {

class QuietWebView final : public ovapp::PageWebView {
public:
    std::expected<void, ovapp::OvAppError> execute_script(std::string_view) override { return {}; }
    std::expected<void, ovapp::OvAppError> load_html(std::string_view) override { return {}; }
    void close(std::string_view) override {}
};

// Installs the quiet views' factory for its lifetime.
class QuietPageWebViews {
public:
    QuietPageWebViews() {
        ovapp::install_page_webview_factory(
            [](const ovapp::OvApp&, const ovapp::PageInstance&, const ovapp::PageWebViewRequest&) {
                return std::expected<std::shared_ptr<ovapp::PageWebView>, ovapp::OvAppError>(
                    std::make_shared<QuietWebView>());
            });
    }
    ~QuietPageWebViews() { ovapp::install_page_webview_factory(nullptr); }
    QuietPageWebViews(const QuietPageWebViews&) = delete;
    QuietPageWebViews& operator=(const QuietPageWebViews&) = delete;
};

}  // namespace orvane::host::testing
