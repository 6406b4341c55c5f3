#include "orvane/shell/runtime/main_focus.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"

namespace orvane::shell::runtime {

void focus_main_ovapp(std::string_view app_id) {
    auto services = shell_services();
    if (!services->ovapps->find_running_ovapp(app_id)) {
        log::warn(kRuntimeLogTarget, "failed to focus missing main ovapp {}", app_id);
        return;
    }
    services->ovapps->bring_ovapp_forward(app_id);
    if (!present_current_ovapp_main(app_id))
        log::warn(kRuntimeLogTarget, "failed to present focused main ovapp {}", app_id);
}

void start_open_pinned_ovapp(std::string_view app_id) {
    asio::co_spawn(ovapp::shared_runtime(), open_pinned_ovapp_task(std::string(app_id)), asio::detached);
}

namespace {

class OwnMainAreaOps final : public ShellMainAreaOps {
public:
    void focus_main_ovapp(std::string_view app_id) override { runtime::focus_main_ovapp(app_id); }
    void start_open_pinned_ovapp(std::string_view app_id) override { runtime::start_open_pinned_ovapp(app_id); }
    bool promote_aside_to_main(std::string_view, std::string_view surface_key) override {
        return runtime::promote_aside_to_main(surface_key);
    }
    void close_aside(std::string_view surface_key) override { runtime::close_aside(surface_key); }
};

}  // namespace

std::shared_ptr<ShellMainAreaOps> own_main_area_ops() { return std::make_shared<OwnMainAreaOps>(); }

}  // namespace orvane::shell::runtime
