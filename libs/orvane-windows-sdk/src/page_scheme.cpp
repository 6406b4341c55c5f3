/*
 * Answers web-view scheme requests from the files of a mini-app. For each request the adapter asks
 * its factory for the bound page, locks the page's app, lets the app core produce the answer and
 * converts that into a web-view response, either as bytes in memory or as a file stream.
 */
#include "page_scheme.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/ov_scheme.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/webview/file_range_stream.h"

namespace orvane::windows {
namespace {

class PageSchemeAdapter final : public webview::CustomSchemeHandler {
public:
    explicit PageSchemeAdapter(ovapp::SchemeHandlerFactory factory) : factory_(std::move(factory)) {}

    std::optional<webview::SchemeResponse> handle(const webview::SchemeRequest& request) override {
        auto bound = factory_ ? factory_() : nullptr;
        // The page holds its app weakly; the locked pointer keeps the app alive until the answer
        // is built. No factory, page or app means no response at all.
        auto app = bound && bound->page ? bound->page->app.lock() : nullptr;
        if (!app) return std::nullopt;
        ovapp::OvSchemeRequest asked{request.url, std::nullopt};
        // Header names compare without case, and if Range is repeated the last value wins.
        for (const auto& [name, value] : request.headers)
            if (base::equals_ignore_ascii_case(name, "Range")) asked.range = value;
        auto answer = ovapp::handle_ov_scheme_request(*app, asked);
        webview::SchemeResponse response;
        response.status = answer.status;
        response.headers = std::move(answer.headers);
        if (auto* bytes = std::get_if<std::string>(&answer.body)) {
            response.body = std::move(*bytes);
            return response;
        }
        // A range body is viewed as a plain file body, so whole files and ranges share the
        // streaming code below.
        auto& file = std::holds_alternative<ovapp::SchemeFileBody>(answer.body)
                         ? std::get<ovapp::SchemeFileBody>(answer.body)
                         : static_cast<ovapp::SchemeFileBody&>(std::get<ovapp::SchemeFileRangeBody>(answer.body));
        // release() gives up the file handle here, so the stream becomes responsible for it.
        response.body = webview::FileRangeStream::create(file.file.release(), file.start, file.length);
        return response;
    }

private:
    ovapp::SchemeHandlerFactory factory_;
};

}  // namespace

std::shared_ptr<webview::CustomSchemeHandler> make_page_scheme_handler(ovapp::SchemeHandlerFactory factory) {
    return std::make_shared<PageSchemeAdapter>(std::move(factory));
}

}  // namespace orvane::windows
