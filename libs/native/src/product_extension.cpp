/*
 * Plugs the product into the host: its script API, control namespaces, command line commands, and
 * the files and services through which other programs reach it. product_init registers one
 * ProductExtension, whose methods each cover a part of that setup. register_control_namespaces
 * installs banners, prompt and operations before the handlers that use them, and
 * publish_command_locator likewise sets the window, link and indicator services before publishing.
 * Both pick an implementation by whether a display is configured. product_shutdown ends the agent
 * sessions, then the cloud runtime.
 */
#include "product_extension.h"

#include "agent_bridge_startup.h"
#include "app_directory.h"
#include "app_listing.h"
#include "cloud_function_operations.h"
#include "function_command.h"
#include "function_handlers.h"
#include "cloud_startup.h"
#include "tv_services.h"
#include "command_locator.h"
#include "consent_card.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <vesk/async.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/control/failure_kinds.h"
#include "orvane/control_runtime/app_methods.h"
#include "orvane/control_runtime/app_platform.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/control_sessions.h"
#include "orvane/control_runtime/extra_namespaces.h"
#include "orvane/host/product_cli.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/logging.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/service/app_link.h"
#include "orvane/platform/control_session_indicator.h"
#include "orvane/service/desktop_banner.h"
#include "ostrel/agent/locate.h"
#include "ostrel/agent/mcp_relay.h"
#include "ostrel/agent/script_api.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/consent.h"
#include "ostrel/native/product_init.h"
#include "ostrel/pal/paths.h"
#include "ostrel/tv/bridge/device.h"
#include "ostrel/winsys/x11/presenter.h"

namespace ostrel::native {
namespace {

constexpr std::string_view kLogTarget = "ostrel::native";

// A value thrown by script during the conversion is passed on as itself; otherwise a new error
// carries the conversion's code, message and name.
vesk::Error script_error_of(const orvane::logic::ConversionError& error) {
    if (error.thrown) return vesk::thrown_error(*error.thrown);
    vesk::Error out = vesk::host_error(error.code, error.message);
    out.name = error.name;
    return out;
}

// Only delivers the outcome: setApps has decided it before returning.
asio::awaitable<void> settle(vesk::PromiseCapability promise, std::optional<vesk::Error> failure) {
    // Without a context there is nothing to settle the promise in, so the outcome is dropped.
    const auto context = vesk::Context::from(promise.promise.js_context());
    if (!context) co_return;
    if (failure) (void)promise.reject(*failure);
    else (void)promise.resolve(context.undefined());
}

// `ov.ostrel.setApps(appIds)`: the Control app registers the mini-apps of the
// signed-in identity.
vesk::Result<vesk::Value> set_apps_member(const vesk::CallInfo& call) {
    const vesk::Context& context = call.context;
    auto ids = orvane::logic::convert_text_list(call.arg(0));
    // An argument that cannot be converted fails the call itself; a missing permission or a failed
    // registration rejects the returned promise instead.
    if (!ids) return std::unexpected(script_error_of(ids.error()));
    std::optional<vesk::Error> failure;
    // Asked again at each call: a kept reference may outlive the app's role.
    if (!orvane::logic::is_control_app_context(context)) {
        failure = vesk::host_error("E_PERMISSION_DENIED", "ov.ostrel.setApps is only available in the Control app");
    } else if (auto registered = register_app_ids(*ids, ostrel::cloud::installed_cloud_runtime().get(),
                                                  orvane::app_context::home_app_id(),
                                                  orvane::app_context::orvane_id());
               !registered) {
        failure = vesk::host_error("E_ERROR", std::move(registered.error()));
    }
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    // Taken before the promise is moved into settle; reading it afterwards would use a moved-from
    // object.
    vesk::Value result = promise->promise;
    // The registration is over by now, so a closing context fails the call but does not undo it.
    if (!vesk::spawn_tracked(context, settle(std::move(*promise), std::move(failure))))
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "logic context is closing"));
    return result;
}

// `ov.ostrel` of every new logic context: a fresh namespace with `setApps`
// for the Control app, `agent` and the AgentSession class for the granted
// mini-app, then `tv` with TvDevice.
class OstrelNamespace final : public orvane::ovapp::appservice::ScriptExtension {
public:
    // The steps run in order and the first failure ends them. "ostrel" goes onto "ov" before
    // register_tv_api, which receives the context and not the object.
    vesk::Result<void> initialise(const vesk::Context& context) override {
        auto ov = context.global().get("ov");
        if (!ov) return std::unexpected(std::move(ov.error()));
        if (!ov->is_object()) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "global 'ov' is not an object"));
        const vesk::Value ostrel = context.new_object();
        // In other apps the member is absent rather than present and failing.
        if (orvane::logic::is_control_app_context(context))
            if (auto set = ostrel.set("setApps", context.new_function("setApps", 1, &set_apps_member)); !set) return set;
        if (auto agent = ostrel::agent::install_agent_api(context, ostrel); !agent) return agent;
        if (auto set = ov->set("ostrel", ostrel); !set) return set;
        return ostrel::tv::bridge::register_tv_api(context);
    }
};

// In production (or without a host configuration) other programs find this
// executable through the locator; a development run leaves it alone.
void publish_locator_file() {
    if (orvane::app_context::installed_app_config() &&
        orvane::app_context::current_service_env() == orvane::app_context::ServiceEnv::Dev)
        return;
    // An empty path becomes an error value, so it ends in the same warning as a failed write and
    // startup goes on.
    const auto executable = ostrel::pal::launcher_executable();
    auto written = executable.empty() ? std::unexpected(std::string("/proc/self/exe cannot be read"))
                                      : write_command_locator(ostrel::agent::home_directory(), executable);
    if (!written) orvane::log::warn(kLogTarget, fmt::format("ostrel command locator not updated: {}", written.error()));
}

// The indicator the platform draws, run on the control runtime's indicator thread.
class PlatformIndicatorWindow final : public orvane::control_runtime::IndicatorWindow {
public:
    // The callback captures this call's arguments by reference, so it must not run after run has
    // returned. It sets shown_, which tells close that there is something to log.
    void run(std::uint64_t generation, bool chinese, const std::function<bool()>& still_wanted) override {
        orvane::platform::run_control_session_indicator(chinese, still_wanted, [&] {
            shown_.store(true);
            orvane::log::info(kLogTarget, fmt::format("control session indicator shown (generation {}, {} texts)",
                                                      generation, chinese ? "Chinese" : "English"));
        });
    }
    void close() override {
        orvane::platform::close_control_session_indicator();
        // exchange reads and clears in one step, so one showing is logged as closed at most once,
        // even if close is called twice.
        if (shown_.exchange(false)) orvane::log::info(kLogTarget, "control session indicator closed");
    }

private:
    // Atomic because run is on the indicator thread and close may be called from another.
    std::atomic<bool> shown_{false};
};

}  // namespace

void ProductExtension::start_extension() {
    install_agent_bridge();
    // setApps looks the cloud runtime up at each call, so the namespace can be registered before
    // start_cloud_client has run.
    orvane::ovapp::appservice::register_extension(std::make_shared<OstrelNamespace>());
    start_cloud_client();
    ostrel::tv::bridge::install_tv_bridge_services(make_tv_bridge_services());
}

void ProductExtension::register_control_namespaces() {
    // With a display the card is a banner window the user answers; headless it
    // is logged and unanswered, so a call that needs consent does not go ahead.
    if (ostrel::winsys::x11::display_configured())
        orvane::service::install_desktop_banners(orvane::service::platform_desktop_banners());
    else
        orvane::service::install_desktop_banners(std::make_shared<orvane::service::ScriptedDesktopBanners>());
    // show_consent_card fetches the banner service at each prompt, so it uses the one installed
    // above. Prompt and operations are in place before the "function" namespace is registered, so
    // its first call finds both.
    ostrel::cloud::install_consent_prompt(&show_consent_card);
    install_function_operations(cloud_function_operations());
    orvane::control_runtime::register_control_namespace("function", &handle_function_namespace);
    orvane::control_runtime::register_control_namespace("ostrel", &handle_ostrel_namespace);
}

void ProductExtension::register_cli_commands(orvane::host::CliCommandNames& names) {
    using orvane::host::register_product_cli_command;
    register_product_cli_command(names, "apps", "List apps available to the current identity", &run_apps_command);
    register_product_cli_command(names, "function", "Call Quennet functions through this product's logged-in session",
                                 &run_function_command);
    // Ignores the control client and the arguments; the relay takes neither.
    register_product_cli_command(names, "agent-mcp", "Relay MCP for a Ostrel Agent session (started by the agent engine)",
                                 [](const orvane::control::ControlClient&, std::span<const std::string>) {
                                     return ostrel::agent::run_agent_mcp();
                                 });
}

// Failures are logged, since the method returns nothing. Without a usable state directory it
// returns early: the locator file step has run by then, but the control services further down are
// not installed.
void ProductExtension::publish_command_locator() {
    start_agent_program_scan();  // background: nothing here waits for it
    publish_locator_file();
    auto state_dir = orvane::host::app_state_dir();
    if (state_dir) {
        std::error_code ignored;
        // Errors are ignored, so a leftover that cannot be removed does not hold up startup; an
        // absent one is no error in the first place.
        std::filesystem::remove(*state_dir / "agent-control", ignored);
    }
    if (!state_dir) {
        orvane::log::warn(kLogTarget, fmt::format("local agent API unavailable: {}", to_string(state_dir.error())));
        return;
    }
    const auto data_dir = state_dir->parent_path();
    // Refuses paths without a real parent: "state" has the parent "" and "/" has itself.
    if (data_dir.empty() || data_dir == *state_dir) {
        orvane::log::warn(kLogTarget, "local agent API unavailable: app state directory has no parent");
        return;
    }
    if (auto failed = remove_legacy_launcher(*state_dir))
        orvane::log::warn(kLogTarget, fmt::format("legacy product launcher cleanup failed: {}", *failed));
    // What the app. methods drive: our own windows, and App Links.
    orvane::control_runtime::install_window_backend(orvane::control_runtime::window_system_backend());
    // The backend, the dispatcher and the indicator have to be set before the publish call at the
    // end, after which other programs can find the API.
    orvane::control_runtime::install_app_link_dispatcher(&orvane::service::open_app_link_url);
    orvane::control_runtime::IndicatorServices indicator;
    // With a display the capsule and frame are drawn and "Stop" ends the session; headless they are logged.
    if (ostrel::winsys::x11::display_configured()) {
        indicator.window = std::make_shared<PlatformIndicatorWindow>();
        orvane::platform::set_control_session_stop_handler(&orvane::control_runtime::stop_agent_session);
    } else {
        indicator.window = orvane::control_runtime::recording_indicator_window();
    }
    // Passed as a function, so the language is read when it is asked for and a later change of it
    // is seen.
    indicator.display_language = [] { return std::optional(orvane::ovapp::current_display_language()); };
    if (auto published = orvane::control_runtime::publish_command_locator(*state_dir, std::move(indicator));
        !published)
        orvane::log::warn(kLogTarget, fmt::format("local agent API unavailable: {}", to_string(published.error())));
}

// The agent sessions end while the cloud runtime is still there. grace goes to the runtime's stop
// alone, and the result of that stop is returned.
bool product_shutdown(std::chrono::milliseconds grace) {
    end_agent_sessions();
    return ostrel::cloud::stop_installed_cloud_runtime(grace);
}

// However often and from whichever threads this is called, the extension is registered once; a
// caller arriving during the first registration waits for it to finish.
void product_init() {
    static std::once_flag once;
    std::call_once(once, [] { orvane::host::register_product_extension(std::make_shared<ProductExtension>()); });
}

}  // namespace ostrel::native
