#include "orvane/ovapp/core/teardown.h"

#include "common/log_line.h"
#include "core/process_state.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"

namespace orvane::ovapp {

void install_page_component_release(std::shared_ptr<PageComponentRelease> release) {
    detail::CoreStateRef()->installed.replace(&detail::CoreInstalled::page_component_release, std::move(release));
}

PageInstance::~PageInstance() {
    if (auto host = detail::CoreStateRef()->installed.get(&detail::CoreInstalled::page_component_release)) host->release_page_components(webtag);
    std::lock_guard lock(binding_mutex);
    if (auto view = std::move(webview)) {
        detail::log_event(log::Level::Info, {app_id, path}, "WebView destroyed for page");
        view.reset();
    }
}

OvApp::~OvApp() {
    if (!gate_exempt()) detail::log_event(log::Level::Info, {app_id_}, "Dropping OvApp");
}

}  // namespace orvane::ovapp
