#include "start/host_activation.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/desktop_entry.h"
#include "host/host_window.h"
#include "orvane/control/start_handover.h"
#include "orvane/control_runtime/extra_namespaces.h"
#include "orvane/log/logging.h"
#include "orvane/platform/application_bus.h"
#include "orvane/service/app_link.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/shell_error.h"

namespace orvane::windows {
namespace {

namespace cr = control_runtime;
namespace rt = shell::runtime;

constexpr std::string_view kActivationLog = "orvane_windows_sdk::activation";
constexpr std::string_view kNamespace = "host";

bool is_web_address(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

void open_target(const std::string& target) {
    // 0: not an App Link at all; anything else was the App Link route's to answer.
    if (service::open_app_link_url(target) != 0) return;
    if (!is_web_address(target)) {
        log::warn(kActivationLog, "asked to open {}, which is neither an App Link nor a web address",
                  target);
        return;
    }
    auto services = rt::shell_services();
    if (!services || !services->browser) return;
    if (auto opened = services->browser->open_browser_url_in_tab(target, std::nullopt); !opened)
        log::warn(kActivationLog, "{}, asked to be opened, did not open: {}", target, shell::to_string(opened.error()));
}

// Shows, raises and focuses the main window and opens each target, as a
// second start asks; whether there was a window to show.
bool activate_host(std::span<const std::string> targets) {
    auto services = rt::shell_services();
    std::optional<WindowHandle> main;
    if (services && services->windows) main = services->windows->main_window_if_usable();
    if (!main) main = main_window_handle();
    if (main) (void)post_show_window(*main);
    for (const auto& target : targets.first(std::min(targets.size(), control::kMaxHandOverTargets)))
        if (target.size() <= control::kMaxHandOverTargetBytes) open_target(target);
    return main.has_value();
}

cr::HandlerResult handle_host_namespace(std::string_view method, std::optional<control::JsonValue> params) {
    if (method != control::kStartHandOverMethod) return std::nullopt;
    std::vector<std::string> targets;
    if (params) {
        const auto& json = params->get();
        if (auto found = json.find("targets"); found != json.end() && found->is_array()) {
            for (const auto& target : *found)
                if (target.is_string()) targets.push_back(target.get<std::string>());
        }
    }
    const bool shown = activate_host(targets);
    return cr::HandlerOutput(control::JsonValue(control::Json{{"shown", shown}}));
}

// The desktop's Activate (no URIs) and Open, on the host's application id.
void on_desktop_activation(std::span<const std::string> uris) {
    log::info(kActivationLog, "activated by the desktop with {} thing(s) to open", uris.size());
    (void)activate_host(uris);
}

}  // namespace

void register_host_activation(std::string_view app_id) {
    cr::register_control_namespace(kNamespace, &handle_host_namespace);
    const std::string id = desktop_file_id(app_id);
    if (!platform::is_application_bus_name(id)) {
        log::info(kActivationLog, "the desktop cannot activate this host by its id: {} is not a bus name", id);
        return;
    }
    if (auto served = platform::serve_application_id(id, &on_desktop_activation); !served)
        log::info(kActivationLog, "the desktop cannot activate this host by its id {}: {}", id,
                  served.error().text);
}

}  // namespace orvane::windows
