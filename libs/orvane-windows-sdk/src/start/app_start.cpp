#include "orvane/windows/app_start.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <ostrel/winsys/accessibility/bridge.h>
#include <ostrel/winsys/browser_display.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/window_system.h>
#include <ostrel/winsys/x11/presenter.h>

#include <orvane/webview/browser_display.h>
#include <orvane/windows/contract_registries.h>

#include "host/app_window_frame.h"
#include "host/desktop_window.h"
#include "start/host_backend_impl.h"
#include "surfaces/headless_surfaces.h"
#include "surfaces/surface_panels_host.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "chrome_ui/host_chrome_overlays.h"
#include "host/app_icon.h"
#include "host/app_window_icon.h"
#include "chrome_ui/chrome_panel_hooks.h"
#include "host/desktop_entry.h"
#include "chrome_ui/drop_targets.h"
#include "host/launch.h"
#include "composition/composition_hosting.h"
#include "pages/media_preview_entry.h"
#include "pages/native_components.h"
#include "surfaces/nav_slide_overlay.h"
#include "chrome_ui/native_popup_menu.h"
#include "chrome_ui/shell_notice.h"
#include "chrome_ui/page_context_menu.h"
#include "shell/open_preparation_host.h"
#include "host/native_view_host.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/base/thread.h"
#include "orvane/platform/notifications.h"
#include "orvane/base/unique_fd.h"
#include "orvane/host/bootstrap.h"
#include "orvane/logic/declared_surfaces.h"
#include "orvane/host/shell_host.h"
#include "orvane/host/url_surfaces.h"
#include "orvane/host/visibility.h"
#include "orvane/shell/runtime/managed_surfaces.h"
#include "orvane/shell/runtime/side_panels.h"
#include "orvane/shell/runtime/sidebar_app_menu.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/manager/ovapp_services.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/transfer/download_manager.h"
#include "orvane/platform/app_paths.h"
#include "orvane/platform/localized_text.h"
#include "orvane/webview/chromium_engine.h"
#include "orvane/webview/pages_browser_ahead.h"
#include "orvane/webview/engine.h"
#include "orvane/windows/chrome/icons.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "orvane/windows/message_loop.h"
#include "orvane/windows/tray.h"
#include "orvane/windows/page_webviews.h"
#include "host/placement.h"
#include "chrome_ui/pull_refresh.h"
#include "host/screen_reader.h"
#include "shell/shell_hook_handlers.h"
#include "shell/shell_services_host.h"
#include "chrome_ui/shortcut_actions.h"
#include "host/shortcuts.h"
#include "chrome_ui/sidebar_peek_window.h"
#include "chrome_ui/sidebar_width.h"
#include "tray/tray_activation.h"
#include "start/host_activation.h"
#include "chrome_ui/shell_notice.h"
#include "orvane/ovapp/core/display_language.h"
#include "tray/tray_icon.h"
#include "chrome_ui/window_appearance.h"

namespace orvane::windows {
namespace detail {

// What the running host is made of, composed by the start and kept while its
// WindowsApp lives: what the bootstrap started (the mini-app manager with its
// script runtime and pools, the browser's authority), the services the shell
// runtime and the mini-app runtime were handed, and the window host's icons.
struct HostContext {
    std::mutex mutex;
    std::optional<host::StartedHost> host;
    shell::runtime::ShellServices shell;
    ovapp::OvappServices ovapp;
    std::optional<ostrel::winsys::Image> tray_icon;  // 32 × 32
    std::optional<std::filesystem::path> icon_path;
    std::optional<std::filesystem::path> chrome_icon_path;
    std::shared_ptr<transfer::DownloadManager> downloads;
    // The pages' browser profiles, locked while this host runs (see lock_browser_profiles).
    base::UniqueFd profile_lock;
    // The host windows, each with what the layers keep of it, and the window
    // host's own records (window_host()).
    std::shared_ptr<WindowHost> windows = std::make_shared<WindowHost>();
    // The windows on the desktop's accessibility bus, while a desktop shows them.
    std::unique_ptr<ostrel::winsys::accessibility::Bridge> accessibility;
    // The launchers' entry being written, if it still is.
    base::Thread desktop_entry;

    ~HostContext() {
        if (!desktop_entry.joinable()) return;
        desktop_entry_may_begin(EntryStart::Now);
        (void)desktop_entry.join();
    }
};

}  // namespace detail

namespace {


namespace ws = ostrel::winsys;

constexpr std::size_t kAppIdMaxChars = 127;
constexpr std::uint32_t kSmallIcon = 16;
constexpr std::uint32_t kBigIcon = 48;
constexpr std::uint32_t kTrayIcon = 32;
// How long a notification waits for the desktop entry's icon to be drawn.
constexpr std::chrono::milliseconds kNotificationIconWait{5000};

using detail::HostContext;
using host::AppStartError;

// What the mini-app runtime's pages and surfaces are given by this host.
ovapp::OvappServices make_host_ovapp_services(std::shared_ptr<ComponentForwarding> components) {
    ovapp::OvappServices services;
    services.surface_host = std::make_shared<detail::HeadlessSurfaceHost>();
    services.page_webviews = page_webview_factory();
    services.url_handler = shell::runtime::shell_url_handler();
    services.url_surface_content = &host::provide_url_surface_webview;
    services.surface_close = &host::close_surface_by_id;
    services.surface_context_change = host::surface_context_change_to_logic();
    // A page's native components follow its onShow/onHide; the home app's first
    // onReady reveals the main window.
    services.page_visibility = [](std::string_view webtag, bool visible) {
        if (auto native = components::installed_native_component_host())
            native->set_page_components_visible(webtag, visible);
    };
    detail::install_surface_window_services(services.page_visibility);
    detail::install_surface_panel_host();
    services.first_frame = [] { components::on_first_frame(make_first_frame_window_host()); };
    services.surface_presenter = shell_surface_presenter();
    services.pull_down_indicator = shell_pull_down_indicator();
    services.native_components = components;
    services.component_release = std::move(components);
    return services;
}

// A script tab handle's activate: the shell presents the tab and tells the handle.
asio::awaitable<void> present_tab_for_script(std::string tab_id, ovapp::BrowserTabHooks::Activated done) {
    done(co_await shell::runtime::present_browser_tab_for_script(std::move(tab_id)));
}

// The slots of the layers below that the window host fills (the ones that
// exist on this platform), once per start. A service bundle with a member
// missing ends the start.
std::expected<void, AppStartError> install_platform_hosts(HostContext& context) {
    webview::install_webview_native_view_host(std::make_shared<HostNativeViewHost>());
    // A page's refused pop-up is said on its window, as a browser's blocker does.
    install_refused_window_notice([](WindowHandle window) {
        const auto texts =
            refused_window_texts(chrome::builtin_text_language(ovapp::current_display_language()) == "zh");
        post_shell_notice(window, platform::localized_text_or("browser.popupBlocked.title", texts.title),
                          platform::localized_text_or("browser.popupBlocked.message", texts.message));
    });
    install_composition_hosting();
    install_host_backend(std::make_shared<WindowsHostBackendImpl>());
    install_live_webview_script_runner();
    auto components = install_native_components();
    register_host_media_preview(make_host_component_services());
    // Host windows lay their surfaces out through the chrome's panel operations.
    install_chrome_panel_ops(std::make_shared<chrome::PanelOps>());
    install_panel_ops_hooks();
    install_chrome_drag_hooks();
    install_sidebar_peek_window();
    install_sidebar_width_hooks();
    install_host_chrome_overlays();
    {
        std::lock_guard lock(context.mutex);
        context.shell = make_host_shell_services();
        context.ovapp = make_host_ovapp_services(std::move(components));
    }
    if (auto shell = install_host_shell_services(context.shell); !shell)
        return std::unexpected(AppStartError::runtime_error(host::HostServiceError::internal(std::move(shell.error()))));
    if (auto pages = ovapp::install_ovapp_services(context.ovapp); !pages)
        return std::unexpected(AppStartError::runtime_error(host::HostServiceError::internal(to_string(pages.error()))));
    // The script surface context reads the sizes the placement records.
    ovapp::install_layout_size_source([](std::string_view app_id) -> std::optional<ovapp::LayoutSize> {
        const auto recorded = layout_size_record(app_id);
        if (!recorded) return std::nullopt;
        return ovapp::LayoutSize{recorded->instance, recorded->width, recorded->height, recorded->regular};
    });
    // A script's tab handles close their tabs, and the Control app opens the downloads page, through the shell.
    ovapp::install_browser_tab_hooks(std::make_shared<const ovapp::BrowserTabHooks>(ovapp::BrowserTabHooks{
        [](std::string_view tab_id) { return shell::runtime::handle_close_browser_tab(tab_id); },
        [] { return shell::runtime::open_downloads_page(); },
        [](std::string tab_id, ovapp::BrowserTabHooks::Activated done) {
            asio::co_spawn(ovapp::shared_runtime(), present_tab_for_script(std::move(tab_id), std::move(done)),
                           asio::detached);
        }}));
    // Declared native surfaces opened by scripts: the shell shows a terminal
    // as a side panel; it has no other native content.
    orvane::logic::install_native_surface_presenter(
        [](const orvane::logic::NativeSurfaceRequest& request) -> std::expected<void, orvane::platform::PlatformError> {
            if (request.native_name != "terminal" || request.role != 1)
                return std::unexpected(orvane::platform::PlatformError::asset_not_found(
                    "unsupported managed native surface: " + request.native_name));
            if (auto error = shell::runtime::present_terminal_panel(request.surface_id, request.title, request.edge))
                return std::unexpected(orvane::platform::PlatformError::platform(std::move(*error)));
            return {};
        });
    // Declared mini-app surfaces, and the moves of a live mini-app between
    // main and aside, are the shell's work on the main thread.
    orvane::logic::install_declared_surface_presenter(
        [](const orvane::logic::DeclaredSurfaceRequest& request, orvane::logic::SurfaceShown done) {
            (void)post_main_thread_task([request, done = std::move(done)]() mutable {
                // The shell may settle before it refuses; the first answer counts.
                auto once = std::make_shared<orvane::logic::SurfaceShown>(std::move(done));
                auto settle = [once](std::expected<void, orvane::platform::PlatformError> result) {
                    if (auto answer = std::exchange(*once, nullptr)) answer(std::move(result));
                };
                (void)shell::runtime::handle_managed_surface_request(request.surface_id, true, request.role,
                                                                     request.edge, settle);
            });
        });
    orvane::logic::install_open_app_mover(
        [](std::string app_id, bool to_main, std::string edge, std::function<void(bool)> done) {
            (void)post_main_thread_task([app_id = std::move(app_id), to_main, edge = std::move(edge),
                                         done = std::move(done)] {
                done(to_main ? shell::runtime::move_ovapp_between_main_and_aside(app_id, true, edge)
                             : shell::runtime::move_ovapp_main_to_side_panel(app_id, {}));
            });
        });
    if (auto hooks = install_shell_hook_handlers(); !hooks)
        return std::unexpected(AppStartError::runtime_error(host::HostServiceError::internal(std::move(hooks.error()))));
    if (auto opening = install_open_preparation_host(); !opening)
        return std::unexpected(AppStartError::runtime_error(host::HostServiceError::internal(std::move(opening.error()))));
    install_appearance_change_hook();
    install_nav_slide_overlay();
    install_native_popup_menus();
    install_page_context_menus();
    install_pull_down_refresh_hooks();
    install_window_system_screen_reader();
    ShortcutActions shortcuts;
    add_refresh_shortcuts(shortcuts);
    add_sidebar_peek_shortcuts(shortcuts);
    add_window_host_shortcuts(shortcuts);
    install_shortcut_actions(std::move(shortcuts));
    install_host_keyboard_focus_sources();
    return {};
}

// The browser's display, its server started on a thread of its own as the
// host's start begins: it comes up beside the host's own start and the
// engine's checks before the browser's launch, which is its first use and
// waits there for it. One that cannot start answers as a display that has
// gone, and the browser runs headless.
class DisplayStartedAhead final : public webview::BrowserDisplay {
public:
    DisplayStartedAhead(std::filesystem::path authority_folder, std::string person_display)
        : authority_folder_(std::move(authority_folder)), person_display_(std::move(person_display)) {
        auto started = base::Thread::start({"browser-display"}, [this] { display_ = start_now(); });
        // Without the thread, the first use starts it.
        if (started) starter_ = std::move(*started);
    }
    // A start still under way is waited for; the display then goes with this.
    ~DisplayStartedAhead() override {
        if (starter_.joinable()) (void)starter_.join();
    }

    std::string name() const override { return display() ? display()->name() : std::string(); }
    std::filesystem::path authority() const override { return display() ? display()->authority() : std::filesystem::path(); }
    bool alive() const override { return display() && display()->alive(); }
    std::unique_ptr<webview::DisplayWatch> watch(std::int32_t left, std::int32_t top, webview::DisplayArea area,
                                                 std::function<void(webview::DisplayFrame)> sink) override {
        return display() ? display()->watch(left, top, area, std::move(sink)) : nullptr;
    }
    bool point_at(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y) override {
        return display() && display()->point_at(left, top, x, y);
    }
    std::unique_ptr<webview::DisplayWatch> watch_popups(std::function<void(webview::DisplayPopup)> sink) override {
        return display() ? display()->watch_popups(std::move(sink)) : nullptr;
    }
    void show_other_windows(std::function<bool(webview::DisplayArea)> is_page) override {
        if (display()) display()->show_other_windows(std::move(is_page));
    }
    void send_pointer(std::int32_t x, std::int32_t y, int button, bool press) override {
        if (display()) display()->send_pointer(x, y, button, press);
    }
    void send_key(std::uint32_t keysym, bool press) override {
        if (display()) display()->send_key(keysym, press);
    }
    bool press_in_window(std::int32_t left, std::int32_t top, std::uint32_t vk, bool ctrl, bool shift,
                         bool alt) override {
        return display() && display()->press_in_window(left, top, vk, ctrl, shift, alt);
    }
    bool button_in_window(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y, int button,
                          bool press) override {
        return display() && display()->button_in_window(left, top, x, y, button, press);
    }

private:
    std::shared_ptr<webview::BrowserDisplay> start_now() const {
        return ws::start_browser_display(authority_folder_, person_display_);
    }
    // The first caller waits for the start; every later one finds it done.
    const std::shared_ptr<webview::BrowserDisplay>& display() const {
        std::call_once(settled_, [this] {
            if (starter_.joinable()) (void)starter_.join();
            else display_ = start_now();
            if (!display_) log::warn(kStartLog, "no display of its own for the browser; it runs headless");
        });
        return display_;
    }

    const std::filesystem::path authority_folder_;
    const std::string person_display_;
    mutable base::Thread starter_;
    mutable std::once_flag settled_;
    mutable std::shared_ptr<webview::BrowserDisplay> display_;
};

// The engine serves every web view from browsers whose profiles live under
// `<cache>/webview2`. Without the browser program, creations fail with the
// engine's missing-runtime error and the host runs on.
void install_web_engine(const std::filesystem::path& profile_root) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (!webview::chromium_available()) {
            log::warn(kStartLog, "no web engine at {}; pages will have no web views",
                      webview::default_chromium_executable().string());
        }
        webview::ChromiumEngineOptions options;
        options.profile_root = profile_root;
        // Where the host shows windows, its browser draws on a display of its
        // own, whose pixels the host reads as they are drawn: a page's change
        // reaches the screen without the browser encoding a frame for it. Its
        // clipboard and primary selection are bridged to the person's display.
        if (ws::x11::display_configured()) {
            const char* person = std::getenv("DISPLAY");
            options.display = std::make_shared<DisplayStartedAhead>(profile_root.parent_path() / "browser-display",
                                                                     person ? person : "");
        }
        webview::install_webview_engine(std::make_shared<webview::ChromiumEngine>(std::move(options)));
    });
}

// The pages' browser starts first and comes up while the rest of the host is
// set up: its start is most of the time to the home page. A second host on
// this profile is refused by the bootstrap and must not start a browser on the
// first one's profile folder, so the browser starts here only once this host
// holds the profiles' lock, and otherwise after the bootstrap held the profile.
bool lock_browser_profiles(HostContext& context, const std::filesystem::path& profile_root) {
    // The launcher's, held since it started the browser on them.
    base::UniqueFd folder(webview::take_handed_profiles_lock(profile_root));
    if (!folder) {
        std::error_code ec;
        std::filesystem::create_directories(profile_root, ec);
        folder.reset(::open(profile_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return false;
    }
    std::lock_guard lock(context.mutex);
    context.profile_lock = std::move(folder);
    return true;
}

void start_pages_browser() {
    if (!webview::chromium_available()) return;
    if (auto engine = std::dynamic_pointer_cast<webview::ChromiumEngine>(webview::webview_engine()))
        engine->start_default_browser();
}

struct AppIcons {
    ws::Image small, big, tray;
};

// Loads the app icon (SVG rendered, other files decoded, normalised) and makes its sizes.
std::expected<AppIcons, std::string> load_app_icons(const std::filesystem::path& path) {
    auto image = load_app_icon_image(path);
    if (!image) return std::unexpected(std::move(image.error()));
    AppIcons icons;
    for (auto [side, out] : {std::pair{kSmallIcon, &icons.small}, {kBigIcon, &icons.big}, {kTrayIcon, &icons.tray}}) {
        auto made = make_app_icon(*image, side, path);
        if (!made) return std::unexpected(std::move(made.error()));
        *out = std::move(*made);
    }
    return icons;
}

// Steps 10 to 12: the app icon and the chrome icon.
std::expected<void, AppStartError> set_up_icons(HostContext& context, const std::filesystem::path& asset_dir,
                                                const std::optional<std::string>& home_id) {
    const auto icon = find_app_icon(asset_dir, home_id);
    if (!icon) {
        log::warn(kStartLog, "no host launcher icon found under {}; windows fall back to the executable icon",
                  asset_dir.string());
        return {};
    }
    auto loaded = load_app_icons(*icon);
    if (!loaded) return std::unexpected(AppStartError::app_icon(*icon, loaded.error()));
    set_app_window_icons(AppWindowIcons{std::make_shared<const ws::Image>(std::move(loaded->small)),
                                        std::make_shared<const ws::Image>(std::move(loaded->big))});
    // The chrome draws the host's own entries with these (sidebar, app menu, About).
    chrome::set_host_app_icon(chrome::IconFile{*icon});
    const auto chrome_icon = find_chrome_icon(*icon);
    if (chrome_icon) chrome::set_host_chrome_icon(chrome::IconFile{*chrome_icon});
    std::lock_guard lock(context.mutex);
    context.tray_icon = std::move(loaded->tray);
    context.icon_path = *icon;
    if (chrome_icon) context.chrome_icon_path = *chrome_icon;
    return {};
}

void set_up_tray_icon(HostContext& context, const std::filesystem::path& asset_dir, const std::string& product_name, const std::string& app_id) {
    auto activator = read_tray_activator(asset_dir, product_name);
    if (!activator) {
        log::warn(kStartLog, "failed to install the tray icon: {}", activator.error());
        return;
    }
    if (!*activator) return;
    std::optional<std::filesystem::path> icon_path;
    std::optional<ws::Image> tray_icon;
    {
        std::lock_guard lock(context.mutex);
        icon_path = context.icon_path;
        tray_icon = context.tray_icon;
    }
    if (auto created = create_tray_icon(**activator, {app_id, product_name}, icon_path, tray_icon); !created)
        log::warn(kStartLog, "failed to install the tray icon: {}", created.error());
}

// The download manager over this user's downloads store. Listing reconciles
// every record once, so a download cut off by the last exit shows as
// interrupted. A store that cannot be opened leaves the host without downloads.
void start_download_manager(HostContext& context, const std::filesystem::path& data_dir) {
    auto manager = transfer::DownloadManager::open(data_dir);
    if (!manager) {
        log::error(kStartLog, "download manager unavailable: {}", transfer::to_string(manager.error()));
        return;
    }
    auto listed = (*manager)->list();
    if (listed) log::info(kStartLog, "download manager ready: {} downloads on record", listed->size());
    else log::warn(kStartLog, "download manager ready; its records could not be reconciled: {}", transfer::to_string(listed.error()));
    std::lock_guard lock(context.mutex);
    context.downloads = std::move(*manager);
}

}  // namespace

std::string clean_app_user_model_id(std::string_view app_id) {
    const std::string valid = base::lossy_utf8(app_id);
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < valid.size() && chars < kAppIdMaxChars; ++chars) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (len == 1 && std::isspace(lead)) out += '.';
        else out.append(valid, i, len);
        i += len;
    }
    return out;
}

WindowsApp::WindowsApp()
    : context_(std::make_unique<HostContext>()), previous_windows_(install_window_host(context_->windows)) {}

// Its window host goes once the last holder lets it go; later calls find the
// one that was running before.
WindowsApp::~WindowsApp() { (void)install_window_host(std::move(previous_windows_)); }

std::expected<void, AppStartError> WindowsApp::start(const WindowsAppOptions& options) {
    auto& context = *context_;
    set_message_only_windows(options.message_only_windows);
    auto loaded = options.asset_dir ? platform::windows_app_config_for_assets(*options.asset_dir)
                                    : platform::load_windows_app_config();
    if (!loaded) return std::unexpected(AppStartError::platform(std::move(loaded.error())));
    const host::WindowsAppConfig config = std::move(*loaded);
    log::init_logging(ovapp::dev_ws_enabled());
    const auto profile_root = config.cache_dir / "webview2";
    install_web_engine(profile_root);
    const bool browser_started = lock_browser_profiles(context, profile_root);
    if (browser_started) start_pages_browser();

    if (auto installed = install_platform_hosts(context); !installed) return installed;
    // A record of the window host just installed.
    set_centre_after_update(options.relaunched_after_update);
    prepare_message_queue();

    chrome::set_design_icon_directory(config.assets_dir / "icons" / "design");
    if (options.initial_window_size)
        host::set_default_window_size(options.initial_window_size->first, options.initial_window_size->second);
    const std::string app_id = clean_app_user_model_id(config.windows_app_id);

    if (detail::start_desktop_presenter(app_id)) {
        ostrel::winsys::accessibility::BridgeOptions accessible;
        accessible.application_name = config.product_name;
        context.accessibility = ostrel::winsys::accessibility::start_bridge(std::move(accessible));
    }

    install_visibility_handler(&host::on_webview_visibility);

    auto bootstrapped = host::bootstrap_host(config);
    if (!bootstrapped) return std::unexpected(AppStartError::runtime_error(std::move(bootstrapped.error())));
    if (!browser_started) start_pages_browser();
    register_host_activation(app_id);
    const auto home_id = bootstrapped->home_app_id;
    {
        std::lock_guard lock(context.mutex);
        if (!context.host) context.host = std::move(*bootstrapped);
    }
    set_host_window_title(config.product_name);
    apply_start_appearance();
    start_download_manager(context, config.data_dir);

    if (auto icons = set_up_icons(context, config.assets_dir, home_id); !icons) return icons;
    set_hide_dock_icon(read_hide_dock_icon(config.assets_dir));
    install_tray_event_handler(&handle_tray_event);
    install_tray_absence_notice([](WindowHandle window) {
        const bool chinese = chrome::builtin_text_language(ovapp::current_display_language()) == "zh";
        const auto texts = tray_absence_texts(chinese);
        show_shell_notice(window, texts.title, texts.message);
    });
    install_tray_script_hooks();
    if (auto launched = apply_launch(config.assets_dir, home_id); !launched) return launched;
    // After the launch, what the home page need not wait for: the tray icon
    // (without a tray on the session bus, finding out takes a good part of a
    // second) and the launchers' entry, whose icon is drawn and encoded.
    set_up_tray_icon(context, config.assets_dir, config.product_name, app_id);
    // A host started again in one process writes the entry again once the last writing has ended.
    if (context.desktop_entry.joinable()) {
        desktop_entry_may_begin(EntryStart::Now);
        (void)context.desktop_entry.join();
    }
    context.desktop_entry = install_host_desktop_entry(app_id, config.product_name, find_app_icon(config.assets_dir, home_id));
    // A notification sent before the entry's icon is drawn has it drawn then.
    platform::install_notification_icon_wait([] { (void)wait_for_desktop_entry(kNotificationIconWait); });
    return {};
}

}  // namespace orvane::windows
