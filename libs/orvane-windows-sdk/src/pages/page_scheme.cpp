/*
 * Answers a page's custom-scheme requests through its mini-app: each request calls the stored
 * factory, follows the bound page to its app and lets that app produce the response.
 */
#include "pages/page_scheme.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/browser/tab_documents.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"

namespace orvane::windows {
namespace {

class PageSchemeAdapter final : public webview::CustomSchemeHandler {
public:
    explicit PageSchemeAdapter(ovapp::SchemeHandlerFactory factory) : factory_(std::move(factory)) {}

    std::optional<webview::SchemeResponse> handle(const webview::SchemeRequest& request) override {
        auto bound = factory_ ? factory_() : nullptr;
        // The page refers to its app weakly, so this can give null; the local shared pointer keeps
        // the app alive until the answer is built.
        auto app = bound && bound->page ? bound->page->app.lock() : nullptr;
        if (!app) return std::nullopt;
        return browser::ov_resource_answer(*app, request);
    }

private:
    ovapp::SchemeHandlerFactory factory_;
};

}  // namespace

std::shared_ptr<webview::CustomSchemeHandler> make_page_scheme_handler(ovapp::SchemeHandlerFactory factory) {
    return std::make_shared<PageSchemeAdapter>(std::move(factory));
}

}  // namespace orvane::windows
