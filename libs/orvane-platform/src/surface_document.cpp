#include "orvane/platform/surface_document.h"

#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>
#include <nlohmann/json.hpp>

namespace orvane::platform {
namespace {

constexpr std::string_view kDocumentReadyScript =
    "\n        (() => document.readyState !== \"loading\""
    "\n            && !!document.body"
    "\n            && document.body.childElementCount > 0)()"
    "\n    ";

}  // namespace

std::optional<bool> surface_document_ready(std::string_view webtag) {
    auto view = webview::find_webview(webtag);
    if (!view) return std::nullopt;
    const auto answer = webview::evaluate_script_blocking(view->address(), std::string(kDocumentReadyScript));
    return answer && *answer == nlohmann::json(true);
}

}  // namespace orvane::platform
