#include "orvane/host/visibility.h"

#include "orvane/log/logging.h"

namespace orvane::host {
namespace {

constexpr std::string_view kLogTarget = "orvane::visibility";
constexpr std::string_view kNoManager = "OvApps manager not initialized";

}  // namespace

void on_webview_visibility(std::string_view webtag, bool visible) {
    log::debug(kLogTarget, "Windows page visibility event ignored for {} visible={}: {}", webtag, visible,
               kNoManager);
    log::debug(kLogTarget, "Windows app visibility event ignored for {} visible={}: {}", webtag, visible,
               kNoManager);
}

}  // namespace orvane::host
