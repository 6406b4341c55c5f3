// app.getInfo: who this host is.
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/browser_shell/browser_shell.h"

#ifndef ORVANE_BUILD_GIT_SHA
#define ORVANE_BUILD_GIT_SHA "0000000"
#endif

namespace orvane::browser_shell {

std::string browser_app_info() {
    std::string product_name;
    std::string version;
    if (const auto* config = app_context::installed_app_config()) {
        product_name = app_context::localized_product_name().value_or(config->product_name);
        version = config->product_version;
    }
    // Every manifest failure only leaves the WebUI version empty.
    std::string webui_version;
    if (auto bytes = read_browser_asset(kBrowserManifestPath)) {
        if (auto manifest = browser_webui_manifest(*bytes); manifest && manifest->version)
            webui_version = *manifest->version;
    }
    nlohmann::ordered_json info;
    info["productName"] = product_name;
    info["version"] = version;
    info["sdkVersion"] = std::string(kSdkVersion);
    info["webuiVersion"] = webui_version;
    info["gitSha"] = ORVANE_BUILD_GIT_SHA;
    // Replacement keeps a text that is not UTF-8 from failing the whole answer.
    return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvane::browser_shell
