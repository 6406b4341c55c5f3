#include "orvane/shell/runtime/main_focus.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"

namespace orvane::shell::runtime {

void focus_main_ovapp(std::string_view app_id) {
    auto services = shell_services();
    if (!services->find_running_ovapp(app_id)) {
        log::warn(kRuntimeLogTarget, "failed to focus missing main ovapp {}", app_id);
        return;
    }
    services->bring_ovapp_forward(app_id);
    if (!present_current_ovapp_main(app_id))
        log::warn(kRuntimeLogTarget, "failed to present focused main ovapp {}", app_id);
}

void start_open_pinned_ovapp(std::string_view app_id) {
    asio::co_spawn(ovapp::shared_runtime(), open_pinned_ovapp_task(std::string(app_id)), asio::detached);
}

void ShellServices::focus_main_ovapp(std::string_view app_id) { runtime::focus_main_ovapp(app_id); }
void ShellServices::start_open_pinned_ovapp(std::string_view app_id) { runtime::start_open_pinned_ovapp(app_id); }

}  // namespace orvane::shell::runtime
