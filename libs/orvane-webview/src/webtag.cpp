#include <orvane/webview/webtag.h>

#include "log_targets.h"

#include <orvane/log/logging.h>

namespace orvane::webview {

std::pair<std::string, std::string> split_webtag_parts(std::string_view webtag) {
    const auto colon = webtag.find(':');
    if (colon == std::string_view::npos) {
        orvane::log::error(kTargetWebview, "Invalid webtag format: {}", webtag);
        return {std::string(), std::string(webtag)};
    }
    std::string_view rest = webtag.substr(colon + 1);
    return {std::string(webtag.substr(0, colon)), std::string(rest.substr(0, rest.find('#')))};
}

}  // namespace orvane::webview
