#include "orvane/host/bootstrap.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/app_context/utilities.h"
#include "orvane/base/text.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_downloads.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser/tab_documents.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/host/app_links.h"
#include "orvane/host/deferred_start.h"
#include "orvane/host/dev_bundle.h"
#include "orvane/host/dev_mode.h"
#include "orvane/host/extension_registry.h"
#include "orvane/host/periodic_update.h"
#include "orvane/host/runner_services_host.h"
#include "orvane/host/shell_host.h"
#include "orvane/host/static_declarations.h"
#include "orvane/log/logging.h"
#include "orvane/log/tagged_log.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/logic/host_text_catalogue.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/logic/surface_context.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/manager/app_listing.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/open_ovapp.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/navigation_surface.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/appservice/script_api_installer.h"
#include "orvane/platform/localized_text.h"
#include "orvane/platform/network_status.h"
#include "orvane/platform/notifications.h"
#include "orvane/service/host_update.h"
#include "orvane/service/navigation.h"
#include "orvane/service/navigation_intents.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/preference_methods.h"
#include "orvane/settings/settings.h"
#include "orvane/shell/shell_state.h"
#include "vesk/host_executor.h"
#include "host_names.h"

namespace orvane::host {
namespace {


// Each step announces itself so a start-up can be followed in the log.
void step(int number, std::string_view name) { log::info(kBootstrapLogTarget, "bootstrap step {}: {}", number, name); }

std::vector<std::shared_ptr<ProductExtension>> extensions() { return snapshot_extensions(); }

HostServiceError fatal(std::string message) { return HostServiceError::internal(std::move(message)); }

[[noreturn]] void panic(std::string message) { throw std::logic_error(std::move(message)); }

// The internal browser's messages are records of the tagged log layer.
void browser_record(log::Level level, std::string message) {
    log::emit_tagged(log::LogTag::Browser, level, std::move(message));
}

HostServiceError map_manager_error(const ovapp::OvAppError& error) {
    using Kind = ovapp::OvAppError::Kind;
    switch (error.kind) {
    case Kind::ResourceNotFound: return HostServiceError::not_found(error.message);
    case Kind::InvalidJsonFile:
    case Kind::InvalidParameter:
    case Kind::UnsupportedOperation:
    case Kind::SurfaceConflict:
    case Kind::SurfaceRoleLocked: return HostServiceError::invalid_request(error.message);
    case Kind::VeskJSHost: return HostServiceError::internal(ovapp::to_string(error));
    default: return HostServiceError::internal(error.message);
    }
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text || base::is_blank(*text)) return std::nullopt;
    return text;
}

// Step 12: the display language from settings.json and the user's locale.
void init_display_language_step(const WindowsAppConfig& config) {
    std::optional<std::string> preference;
    if (auto settings = settings::load_settings(config.data_dir)) {
        preference = non_blank(settings->display_language);
    } else {
        log::warn(kBootstrapLogTarget, "Failed to load display language: {}", settings.error().to_string());
    }
    auto initialized = ovapp::init_display_language(preference, config.user_locale_name);
    if (initialized) return;
    log::warn(kBootstrapLogTarget, "Failed to initialize display language: {}; following system language",
              ovapp::to_string(initialized.error()));
    auto fallback = ovapp::init_display_language(std::nullopt, config.user_locale_name);
    if (!fallback) log::warn(kBootstrapLogTarget, "Failed to initialize system display language: {}", ovapp::to_string(fallback.error()));
}

// Step 13: the host appearance from settings.json, else the theme's default.
void init_host_appearance_step(const WindowsAppConfig& config, const app_context::AppConfig& app_config) {
    std::optional<app_context::AppearancePreference> preference;
    if (auto settings = settings::load_settings(config.data_dir); settings && non_blank(settings->host_appearance)) {
        if (auto parsed = app_context::parse_appearance(*settings->host_appearance)) preference = *parsed;
    }
    if (!preference && app_config.theme) preference = app_config.theme->default_appearance;
    switch (preference.value_or(app_context::AppearancePreference::Auto)) {
    case app_context::AppearancePreference::Light: ovapp::write_host_appearance_override(ovapp::HostAppearanceOverride::Light); break;
    case app_context::AppearancePreference::Dark: ovapp::write_host_appearance_override(ovapp::HostAppearanceOverride::Dark); break;
    default: ovapp::write_host_appearance_override(ovapp::HostAppearanceOverride::None); break;
    }
}

// Step 14: the runtime's executor for host work.
void install_host_executor_step() {
    auto built = vesk::HostExecutor::build("orvane", vesk::default_host_executor_threads());
    if (!built) {
        log::warn(kBootstrapLogTarget, "Failed to build dedicated VeskExecutor: {}", vesk::to_string(built.error()));
        return;
    }
    if (!vesk::install_host_executor(*built)) {
        (*built)->shutdown();
        return;
    }
    log::info(kBootstrapLogTarget, "Installed dedicated VeskExecutor for host async work");
}

// Opens an app for a navigation on the shared runtime, once it is ready
// (registry listing, install on demand, channel), at its configured page
// (none: the entry page); the failure is the message to log and report.
asio::awaitable<std::expected<void, std::string>> open_for_navigation(std::string app_id,
                                                                      std::optional<std::string> page,
                                                                      nlohmann::ordered_json query) {
    const bool draft = ovapp::effective_draft_channel(app_id, ovapp::ChannelRequest::None);
    auto ready = co_await ovapp::prepare_ovapp_for_navigation(app_id, draft);
    if (!ready) {
        ovapp::report_registry_status_error(ready.error());
        co_return std::unexpected(ovapp::to_string(ready.error()));
    }
    // A text query stays as given; an object becomes its percent-encoded pairs.
    std::optional<nlohmann::json> query_object;
    if (!query.is_null() && !query.is_string()) query_object = nlohmann::json(query);
    auto options = ovapp::resolve_configured_page(page, query_object);
    if (!options) co_return std::unexpected(std::move(options.error().message));
    if (query.is_string()) options->query = query.get<std::string>();
    options->channel = draft ? 1 : 0;
    // An app already presented in a surface stays there and relaunches at the page.
    if (auto app = ovapp::lookup_ovapp(app_id)) {
        if (auto surface = ovapp::ovapp_current_surface_id(*app)) {
            auto navigated = co_await ovapp::navigate_in_presented_surface(std::move(app), std::move(*surface),
                                                                           std::move(*options));
            if (!navigated) co_return std::unexpected(ovapp::to_string(navigated.error()));
            co_return std::expected<void, std::string>();
        }
    }
    auto opened = co_await ovapp::open_ovapp(app_id, std::move(*options));
    if (!opened) co_return std::unexpected(ovapp::to_string(opened.error()));
    co_return std::expected<void, std::string>();
}

void spawn_open(std::string app_id, std::optional<std::string> page, nlohmann::ordered_json query) {
    asio::co_spawn(ovapp::shared_runtime(), open_for_navigation(app_id, std::move(page), std::move(query)),
                   [app_id](std::exception_ptr failed, std::expected<void, std::string> opened) {
                       if (!failed && opened) return;
                       const auto message = failed ? std::string("the opening task failed") : opened.error();
                       log::warn("orvane::navigation", "navigation could not open {}: {}", app_id, message);
                       service::report_navigation_failure(service::NavigationError::unavailable(message));
                   });
}

// Step 20: the three handlers through which a navigation acts on the host.
void install_navigation_handlers() {
    // No toast presenter exists in this build; the dispatch has logged the target.
    service::install_unavailable_notice([](const service::NavigationError& error) {
        log::debug("orvane::navigation", "no toast for unavailable navigation target: {}", service::to_string(error));
    });
    // A target names a configured page by its name, not by its path.
    service::install_page_opener([](const std::string& app_id, const std::string& page,
                                    const nlohmann::ordered_json& query) -> std::expected<void, service::NavigationError> {
        spawn_open(app_id, page, query);
        return {};
    });
    service::install_page_validator(&validate_navigation_page);
    service::install_app_opener([](const std::string& app_id,
                                   const nlohmann::ordered_json& query) -> std::expected<void, service::NavigationError> {
        spawn_open(app_id, std::nullopt, query);
        return {};
    });
}

// Step 24: the platform layer's texts from the script layer.
void install_platform_translation() {
    // The platform layer's texts (menus, announcements) follow the display language.
    platform::install_translation_hook(&logic::builtin_text_for_key);
}

// Step 26: arm the host update coordinator (network trigger, then the
// periodic check).
void start_network_listener_step() {
    if (!service::arm_host_auto_update()) return;
    spawn_periodic_update_check();  // only when app.json sets an interval
}

// Step 27: the built-in browser's pages and its document script.
void register_internal_browser_pages_step() {
    if (!ovapp::has_dev_source_path(browser::kBrowserAppId))
        ovapp::set_app_source_override_value(browser::kBrowserAppId, ovapp::AppSourceOverride::host_bundled());
    auto registered = [&]() -> std::expected<void, std::string> {
        auto text = browser_shell::read_browser_asset("app.orvane.browser/ovapp.json");
        if (!text) return std::unexpected(ovapp::to_string(text.error()));
        auto manifest = browser_shell::browser_webui_manifest(*text);
        if (!manifest) return std::unexpected(ovapp::to_string(manifest.error()));
        for (const auto& page : browser_shell::browser_pages_by_route(*manifest)) {
            if (auto added = browser::register_internal_browser_route(page.route, page.entry); !added)
                return std::unexpected(added.error().to_string());
        }
        return {};
    }();
    if (!registered)
        browser_record(log::Level::Warn, fmt::format("[InternalBrowser] failed to register bundled browser page: {}",
                                              registered.error()));
    if (auto script = browser_shell::read_browser_asset("app.orvane.browser/public/browser-context-menu.js"); !script) {
        browser_record(log::Level::Info, fmt::format(
            "[InternalBrowser] bundled browser context menu unavailable; skipping startup script: {}",
            ovapp::to_string(script.error())));
    } else if (auto added = browser::register_browser_document_script(*script); !added) {
        browser_record(log::Level::Warn, 
            fmt::format("[InternalBrowser] failed to register browser document script: {}", added.error().to_string()));
    }
    if (auto sealed = browser::seal_browser_control_registration(); !sealed) {
        panic(fmt::format("failed to seal browser control registration: {}", sealed.error().to_string()));
    }
    // Every completed load in a tab runs the registered document scripts.
    (void)browser::set_document_script_provider([] {
        std::vector<std::string> scripts;
        for (const auto& script : browser::browser_document_scripts()) scripts.push_back(*script);
        return scripts;
    });
}

}  // namespace

std::expected<StartedHost, HostServiceError> bootstrap_host(const WindowsAppConfig& config) {
    step(1, "before_host_bootstrap");
    for (const auto& extension : extensions()) extension->before_host_bootstrap();

    step(2, "start configuration");
    auto start_config = std::make_shared<const WindowsAppConfig>(config);

    step(3, "development configuration");
    if (auto failed = install_explicit_dev_config_from_env())
        return std::unexpected(fatal(fmt::format("the development app cannot be used: {}", *failed)));

    step(4, "host configuration");
    auto app_config = choose_host_app_config(*start_config);
    if (!app_config) return std::unexpected(fatal("failed to load host app configuration"));

    step(5, "static declarations");
    HostStaticDeclarations declarations = host_static_declarations_for(*app_config);

    step(6, "extension declarations and control namespaces");
    for (const auto& extension : extensions()) extension->contribute_static_declarations(declarations);
    for (const auto& extension : extensions()) extension->register_control_namespaces();
    if (auto installed = install_host_runner_services(); !installed)
        return std::unexpected(fatal(fmt::format("failed to install the runner services: {}", to_string(installed.error()))));

    step(7, "host method tables");
    service::register_appearance_preference_host_methods();
    service::register_display_language_preference_host_methods();
    browser_shell::register_browser_shell_host_methods();
    ovapp::register_page_bridge_host_methods();
    ovapp::register_app_listing_host_method();

    step(8, "Settings target validation");
    auto targets = validate_static_declarations(std::move(declarations), *app_config, *start_config);
    if (!targets)
        return std::unexpected(fatal(fmt::format("failed to validate static Settings target: {}", targets.error().to_string())));

    step(9, "native Settings actions");
    NativeSettingsActionRegistry actions(targets->predeclared_native_actions);
    for (const auto& extension : extensions()) {
        if (auto failed = extension->install_native_settings_actions(actions))
            return std::unexpected(fatal(fmt::format("failed to install native Settings actions: {}", *failed)));
    }

    step(10, "native runtime record");
    service::install_native_runtime(start_config);
    service::install_app_data_dir(start_config->data_dir);

    step(11, "service environment");
    if (auto installed = app_context::install_service_env(
            start_config->data_dir, app_context::resolve_service_env_at_start(*app_config, start_config->data_dir));
        !installed) {
        log::warn(kBootstrapLogTarget, "service env resolution failed ({}); using build env", installed.error().to_string());
    }

    step(12, "display language");
    init_display_language_step(*start_config);

    step(13, "host appearance");
    init_host_appearance_step(*start_config, *app_config);

    step(14, "host executor");
    install_host_executor_step();

    step(15, "feature flags");
    app_context::install_host_feature_flags({.browser = true, .proxy = false, .terminal = false});
    app_context::install_display_language_provider(
        []() -> std::optional<std::string> { return ovapp::current_display_language(); });

    step(16, "application context");
    std::optional<std::string> home_app_id;
    if (!app_config->home_app_id.empty()) home_app_id = app_config->home_app_id;
    if (auto installed = app_context::install_app_config(std::move(*app_config)); !installed) {
        return std::unexpected(
            fatal(fmt::format("failed to initialize app configuration: {}", installed.error().to_string())));
    }
    if (auto installed = install_static_settings_targets(std::move(*targets)); !installed)
        return std::unexpected(fatal(fmt::format("failed to install static Settings targets: {}", to_string(installed.error()))));
    if (auto installed = install_native_settings_actions_registry(std::move(actions)); !installed)
        return std::unexpected(fatal(fmt::format("failed to initialize native Settings actions: {}", to_string(installed.error()))));

    step(17, "development hooks");
    run_dev_hooks();

    step(18, "extension start-up");
    {
        auto snapshot = extensions();
        ovapp::appservice::run_host_extension_registration([&snapshot] {
            for (const auto& extension : snapshot) extension->start_extension();
        });
    }

    step(19, "browser shell set-up");
    // An entry without a directory; a development source recorded earlier stays.
    if (!ovapp::app_source_override(browser::kBrowserAppId))
        ovapp::set_app_source_override_value(browser::kBrowserAppId, ovapp::AppSourceOverride::installed());
    // Also fills the browser's download and history hooks.
    browser_shell::complete_browser_shell_setup();

    step(20, "App Link and navigation handlers");
    service::install_app_link_handler(&handle_app_link);
    install_navigation_handlers();

    step(21, "navigation intents");
    service::recover_navigation_intents(start_config->data_dir / "app_state");

    step(22, "navigation routes");
    {
        std::vector<NavigationRoute> routes;
        for (const auto& extension : extensions()) {
            if (auto failed = extension->contribute_navigation_routes(routes))
                return std::unexpected(fatal(fmt::format("navigation route: {}", *failed)));
        }
        auto sealed = service::install_navigation_routes(std::move(routes));
        if (!sealed) return std::unexpected(fatal("navigation routes were already installed"));
        log::info(kBootstrapLogTarget, "navigation registry sealed with {} route(s)", *sealed);
        service::resolve_pending_notification_taps();
    }

    step(23, "notification taps");
    platform::install_toast_app_config(*start_config);
    // A tapped notification's key goes to the intent store's resolver.
    platform::set_toast_activation_handler([](std::string_view key) { (void)forward_toast_activation(key); });
    if (app_context::installed_app_config() && app_context::installed_app_config()->capabilities &&
        app_context::installed_app_config()->capabilities->notifications) {
        if (auto registered = platform::ensure_toast_activator_registered(
                platform::sanitize_id_part(platform::app_user_model_id(*start_config)));
            !registered) {
            log::warn(kBootstrapLogTarget, "notification taps will not reach this build: {}", platform_error_text(registered.error()));
        }
        platform::ensure_toast_shortcut_registered(*start_config);
    }
    // Scheduled notifications made before the last exit wait again, now that their taps have a handler;
    // one whose time passed meanwhile is released with its navigation intent, so it holds no place.
    if (auto kept = platform::keep_toast_schedule_in(
            start_config->data_dir / "app_state" / platform::kToastScheduleFileName,
            [](const std::string& tag) { service::invalidate_navigation_intent(tag); });
        !kept) {
        log::warn(kBootstrapLogTarget, "scheduled notifications: {}", platform_error_text(kept.error()));
    } else if (*kept != 0) {
        log::info(kBootstrapLogTarget, "{} scheduled notification(s) re-armed", *kept);
    }

    step(24, "script runtime and mini-app manager");
    install_platform_translation();
    ovapp::set_script_api_installer(&logic::install_ov_api);
    logic::install_host_text_catalogue(std::make_shared<const logic::HostTextCatalogue>());
    auto manager = ovapp::init_ovapps(*start_config, app_resource_grant_resolver(), devtools_grant_resolver(),
                                      &install_native_control_authorities);
    if (!manager) return std::unexpected(map_manager_error(manager.error()));

    step(25, "shell state");
    if (auto restored = shell::init_host_shell_state(start_config->data_dir / "app_state", home_app_id,
                                                    std::make_shared<WindowsShellHost>());
        !restored) {
        log::error(kBootstrapLogTarget, "Failed to initialize host shell state: {}", shell::to_string(restored.error()));
    }

    step(26, "self-update listener");
    start_network_listener_step();

    step(27, "internal browser pages");
    register_internal_browser_pages_step();

    step(28, "native browser control authority");
    // The authority the mini-app manager's start gave the browser core; it is
    // installed only while the native host holds authority.
    auto authority = browser::browser_native_control_authority();
    if (!authority)
        authority = std::make_shared<const browser::NativeBrowserControlAuthority>(
            browser::NativeBrowserControlAuthority{manager->platform});
    if (auto held = browser::require_native_host_authority(*authority); !held)
        log::error(kBootstrapLogTarget, "native browser control authority: {}", held.error().to_string());
    else if (auto installed = install_native_browser_control_authority(authority); !installed)
        return std::unexpected(fatal("native browser control authority was already installed"));
    for (const auto& extension : extensions()) extension->after_browser_control_authority();
    // Internal pages load into tabs as trusted documents of the browser app.
    (void)browser::set_tab_document_loader(browser::host_tab_document_loader());

    step(29, "deferred start jobs");
    release_deferred_start_jobs();

    step(30, "browser warm-up");
    if (auto browser_app = browser::browser_ovapp(); !browser_app) {
        browser_record(log::Level::Warn, fmt::format("[InternalBrowser] warmup failed: {}", browser_app.error().to_string()));
    } else if (auto home = browser::ensure_browser_home_page(*browser_app); !home) {
        browser_record(log::Level::Warn, fmt::format("[InternalBrowser] warmup failed: {}", home.error().to_string()));
    }

    step(31, "command locator");
    for (const auto& extension : extensions()) extension->publish_command_locator();

    step(32, "pending activations");
    service::drain_pending_activations();

    StartedHost started;
    started.home_app_id = std::move(home_app_id);
    started.native_browser_authority = std::move(authority);
    started.manager = std::make_shared<ovapp::OvAppsInit>(std::move(*manager));
    log::info(kBootstrapLogTarget, "host bootstrap complete");
    return started;
}

ovapp::SurfaceContextChangeHook surface_context_change_to_logic() {
    return [](const std::shared_ptr<ovapp::OvApp>& app) {
        if (!app) return;
        logic::publish_surface_context_change(app->app_id());
    };
}

}  // namespace orvane::host
