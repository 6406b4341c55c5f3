#include "orvane/logic/install_ov_api.h"

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_display.h"
#include "app/control_jobs.h"
#include "app/preference_watches.h"
#include "app/banner_members.h"
#include "app/notification_members.h"
#include "app/service_env_members.h"
#include "authorization/logic_route.h"
#include "context_registries.h"
#include "device/device_members.h"
#include "fs/file_members.h"
#include "fs/fs_api.h"
#include "fs/ov_file.h"
#include "fs/pickers.h"
#include "fs/download/download_file.h"
#include "fs/upload/upload_file.h"
#include "media/compress_video.h"
#include "media/picker.h"
#include "media/preview.h"
#include "media/app_screenshot.h"
#include "media/video_file.h"
#include "media/video/context.h"
#include "orvane/app_context/app_context.h"
#include "orvane/logic/capabilities.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_classes.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "ui/app_information.h"
#include "update/update_manager.h"
#include "ui/app_switching.h"
#include "ui/dialogs.h"
#include "ui/host_menus.h"
#include "ui/navigation_bar.h"
#include "ui/pull_down_refresh.h"
#include "ui/router.h"
#include "ui/surface_lookup.h"
#include "ui/tab_bar.h"
#include "ui/shell/sidebar_actions.h"
#include "storage/app_storage.h"
#include "host/host_information.h"
#include "device/orientation.h"
#include "surface/surface_handles.h"
#include "process_state.h"

namespace orvane::logic {
namespace {

// A member function: its name and declared parameter count.
struct Member {
    std::string_view name;
    int length;
};

std::string member_path(std::string_view prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : std::string(prefix) + "." + std::string(name);
}

// The members at one place on `ov` (`prefix`), with their paths and shared
// functions found once for the process: every context defines the same ones.
class MemberList {
public:
    MemberList(std::string_view prefix, std::initializer_list<Member> members) {
        entries_.reserve(members.size());
        for (const auto& m : members) {
            auto path = member_path(prefix, m.name);
            const auto* shared = shared_ov_member(path, m.name, m.length);
            entries_.push_back({std::move(path), m.name, m.length, shared});
        }
    }

    // Puts the members on `target`.
    vesk::Result<void> define(const vesk::Context& context, const vesk::Value& target) const {
        for (const auto& e : entries_)
            if (auto done = define_ov_member(context, target, e.path, e.name, e.length, e.shared); !done) return done;
        return {};
    }

private:
    struct Entry {
        std::string path;
        std::string_view name;
        int length;
        const vesk::LazyFunction* shared;
    };
    std::vector<Entry> entries_;
};

// The global `ov`, which the runtime host created before any installer runs.
vesk::Result<vesk::Value> global_ov(const vesk::Context& context) {
    auto value = context.global().get("ov");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_object()) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "global 'ov' is not an object"));
    return value;
}

// The object under `name` on `parent`, else a new empty one put there.
vesk::Result<vesk::Value> ensure_object(const vesk::Context& context, const vesk::Value& parent, std::string_view name) {
    if (auto existing = parent.get(name); existing && existing->is_object()) return existing;
    auto created = context.new_object();
    if (auto done = parent.set(name, created); !done) return std::unexpected(std::move(done.error()));
    return created;
}

// The namespace `name` on `ov` (a dotted name goes one level further down).
vesk::Result<vesk::Value> ensure_namespace(const vesk::Context& context, std::string_view name) {
    auto ov = global_ov(context);
    if (!ov) return ov;
    vesk::Value at = *ov;
    for (std::size_t start = 0;;) {
        const auto dot = name.find('.', start);
        auto next = ensure_object(context, at, name.substr(start, dot - start));
        if (!next) return next;
        at = *next;
        if (dot == std::string_view::npos) return at;
        start = dot + 1;
    }
}

// A new object holding `members`, assigned to `parent` as `name` once filled.
vesk::Result<void> add_group(const vesk::Context& context, const vesk::Value& parent, std::string_view name,
                             const MemberList& members) {
    auto group = context.new_object();
    if (auto done = members.define(context, group); !done) return done;
    return parent.set(name, std::move(group));
}

// `members` on the namespace `name`, whose list has `name` for its prefix.
vesk::Result<void> add_namespace_members(const vesk::Context& context, std::string_view name,
                                         const MemberList& members) {
    auto target = ensure_namespace(context, name);
    if (!target) return std::unexpected(std::move(target.error()));
    return members.define(context, *target);
}

std::string_view host_env() {
    const auto* config = app_context::installed_app_config();
    return config && config->env == app_context::ServiceEnv::Dev ? "dev" : "prod";
}

bool has_capability(const vesk::Context& context, std::string_view key) {
    const auto features = supported_features(context);
    return features && features->keys.contains(key);
}

// The members this library implements itself.
vesk::Result<vesk::Value> text_result(const vesk::Context& context, vesk::Result<std::string> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    return context.string(*text);
}

void register_builtin_operations() {
    detail::StateRef state;
    std::call_once(state->operations.builtins, [] {
        register_ov_operation("host.control.appearance.getPreference", [](const vesk::CallInfo& call) {
            return text_result(call.context, get_appearance_preference(call.context));
        });
        register_ov_operation("host.control.displayLanguage.getPreference", [](const vesk::CallInfo& call) {
            return text_result(call.context, get_display_language_preference(call.context));
        });
        register_update_operations();
        update::register_update_manager_operations();
        register_control_job_operations();
        register_preference_watch_operations();
        register_service_env_operations();
        device::register_device_operations();
        ui::register_pull_down_refresh_operations();
        ui::register_dialog_operations();
        ui::register_router_operations();
        ui::register_app_switching_operations();
        ui::register_app_information_operations();
        ui::register_tab_bar_operations();
        ui::register_navigation_bar_operations();
        ui::register_host_menu_operations();
        ui::register_surface_lookup_operations();
        ui::register_sidebar_action_operations();
        fs::register_ovfile_operations();
        fs::register_fs_operations();
        fs::register_file_member_operations();
        storage::register_storage_operations();
        host::register_host_information_operations();
        device::register_orientation_operations();
        fs::register_picker_operations();
        fs::register_download_operations();
        fs::register_upload_operations();
        display::register_app_display_operations();
        register_banner_operations();
        register_notification_operations();
        surface::register_surface_handle_operations();
        media::register_preview_operations();
        media::register_compress_video_operations();
        media::register_media_operations();
        media::register_video_file_operations();
        register_screenshot_operations();
        media::video::register_video_context_operations();
    });
}

}  // namespace

bool is_control_app_context(const vesk::Context& context) {
    auto app = ovapp::appservice::ovapp_from_js_context(context);
    return app && *app && (*app)->kind() == ovapp::OvAppKind::Home;
}

vesk::Result<void> install_ov_api(const vesk::Context& context) {
    register_builtin_operations();
    pin_ov_operations(context);
    // Decided once per context: a second run keeps the set and its `supports`.
    if (!supported_features(context)) {
        auto ov = global_ov(context);
        if (!ov) return std::unexpected(std::move(ov.error()));
        if (auto built = build_supported_features(context); !built) return built;
        if (auto done = ov->set("supports", new_ov_supports_function(context)); !done) return done;
    }
    auto ov = global_ov(context);
    if (!ov) return std::unexpected(std::move(ov.error()));

    auto env = ensure_namespace(context, "env");
    if (!env) return std::unexpected(std::move(env.error()));
    if (auto done = env->set("USER_DATA_PATH", context.string(kUserDataPath)); !done) return done;
    if (auto done = env->set("USER_CACHE_PATH", context.string(kUserCachePath)); !done) return done;

    auto host = ensure_namespace(context, "host");
    if (!host) return std::unexpected(std::move(host.error()));
    if (auto done = host->set("env", context.string(host_env())); !done) return done;
    static const MemberList kHostInfo{"host", {{"getBaseInfo", 0}}};
    if (auto done = kHostInfo.define(context, *host); !done) return done;
    static const MemberList kHostLanguage{"host.displayLanguage", {{"get", 0}, {"watch", 1}}};
    if (auto done = add_group(context, *host, "displayLanguage", kHostLanguage); !done) return done;
    static const MemberList kHostAppearance{"host.appearance", {{"get", 0}, {"watch", 1}}};
    if (auto done = add_group(context, *host, "appearance", kHostAppearance); !done) return done;
    static const MemberList kHostExit{"host", {{"exit", 0}, {"setBadge", 1}}};
    if (auto done = kHostExit.define(context, *host); !done) return done;

    if (is_control_app_context(context)) {
        auto control = context.new_object();
        static const MemberList kLanguagePreference{
            "host.control.displayLanguage", {{"getPreference", 0}, {"setPreference", 1}, {"watchPreference", 1}}};
        if (auto done = add_group(context, control, "displayLanguage", kLanguagePreference); !done) return done;
        static const MemberList kAppearancePreference{
            "host.control.appearance", {{"getPreference", 0}, {"setPreference", 1}, {"watchPreference", 1}}};
        if (auto done = add_group(context, control, "appearance", kAppearancePreference); !done) return done;
        if (auto done = host->set("control", std::move(control)); !done) return done;
    }
    if (has_capability(context, "app.autostart")) {
        static const MemberList kAutostart{"host.autostart", {{"isEnabled", 0}, {"setEnabled", 1}}};
        if (auto done = add_group(context, *host, "autostart", kAutostart); !done) return done;
    }
    if (has_capability(context, "app.banner")) {
        static const MemberList kBanner{"host.banner", {{"show", 1}, {"dismiss", 1}}};
        if (auto done = add_group(context, *host, "banner", kBanner); !done) return done;
    }
    if (has_capability(context, "app.notification")) {
        static const MemberList kNotification{"host.notification",
                                              {{"getPermission", 0}, {"requestPermission", 0}, {"show", 1},
                                               {"cancel", 1}, {"cancelAll", 0}}};
        if (auto done = add_group(context, *host, "notification", kNotification); !done) return done;
    }
    if (is_control_app_context(context)) {
        static const MemberList kCache{"host.cache", {{"size", 0}, {"clear", 0}}};
        if (auto done = add_group(context, *host, "cache", kCache); !done) return done;
    }

    // `ov.host` is read again: a group above may have been replaced by a script meanwhile.
    static const MemberList kHostUpdate{"host",
                                        {{"screenshot", 0}, {"checkUpdate", 0}, {"claimCustomUpdate", 0},
                                         {"getServiceEnv", 0}, {"toggleServiceEnv", 0}}};
    if (auto done = add_namespace_members(context, "host", kHostUpdate); !done) return done;

    static const MemberList kDevice{"",
                                    {{"getAppInfo", 0}, {"getDeviceInfo", 0}, {"getScreenInfo", 0},
                                     {"vibrateShort", 0}, {"vibrateLong", 0}, {"makePhoneCall", 1},
                                     {"getNetworkInfo", 0}, {"onNetworkChange", 1}, {"startWifi", 0},
                                     {"stopWifi", 0}, {"connectWifi", 1}, {"getWifiList", 0},
                                     {"getConnectedWifi", 0}, {"onWifiConnected", 1}}};
    if (auto done = kDevice.define(context, *ov); !done) return done;
    static const MemberList kClipboard{"clipboard",
                                       {{"writeText", 1}, {"readText", 0}, {"write", 1}, {"read", 0}, {"clear", 0},
                                        {"types", 0}}};
    if (auto done = add_namespace_members(context, "clipboard", kClipboard); !done) return done;
    static const MemberList kOrientation{"",
                                         {{"setDeviceOrientation", 1}, {"onDeviceOrientationChange", 1},
                                          {"getLocation", 0}, {"navigateToApp", 1}, {"navigateBackApp", 0}}};
    if (auto done = kOrientation.define(context, *ov); !done) return done;

    if (auto done = context.register_class_on_first_use<update::JSUpdateManager>("JSUpdateManager",
                                                                             register_update_manager_class);
        !done)
        return done;
    if (auto wired = ensure_update_manager_wiring(context); !wired) return std::unexpected(std::move(wired.error()));
    static const MemberList kUpdateManager{"", {{"getUpdateManager", 0}}};
    if (auto done = kUpdateManager.define(context, *ov); !done) return done;
    if (auto done = context.register_class_on_first_use<message_port::JSMessagePort>("", register_message_port_class);
        !done)
        return done;
    if (auto done = context.register_class_on_first_use<surface::JSSurface>("", register_surface_class); !done)
        return done;

    static const MemberList kExternal{"", {{"openExternal", 1}}};
    if (auto done = kExternal.define(context, *ov); !done) return done;
    static const MemberList kSurface{"surface",
                                     {{"openPage", 1}, {"openUrl", 1}, {"openDeclared", 1}, {"getByKey", 1},
                                      {"watchContext", 1}, {"bringToFront", 0}}};
    if (auto done = add_namespace_members(context, "surface", kSurface); !done) return done;
    static const MemberList kShell{"shell",
                                   {{"openApp", 1}, {"getApp", 1}, {"getDeclared", 1}, {"openBuiltin", 1},
                                    {"openDeclared", 1}}};
    if (auto done = add_namespace_members(context, "shell", kShell); !done) return done;

    static const MemberList kDialogs{"",
                                     {{"onKeyDown", 1}, {"onKeyUp", 1}, {"showToast", 1}, {"hideToast", 0},
                                      {"alert", 1}, {"confirm", 1}, {"showModal", 1}, {"showActionSheet", 1}}};
    if (auto done = kDialogs.define(context, *ov); !done) return done;
    static const MemberList kNavigationBar{"navigationBar", {{"update", 1}}};
    if (auto done = add_namespace_members(context, "navigationBar", kNavigationBar); !done) return done;
    static const MemberList kTabBar{"tabBar", {{"update", 1}}};
    if (auto done = add_namespace_members(context, "tabBar", kTabBar); !done) return done;
    static const MemberList kRouter{"",
                                    {{"navigateTo", 1}, {"navigateBack", 0}, {"redirectTo", 1}, {"switchTab", 1},
                                     {"reLaunch", 1}, {"startPullDownRefresh", 0}, {"stopPullDownRefresh", 0}}};
    if (auto done = kRouter.define(context, *ov); !done) return done;
    (void)more_action_handler_registry(context);
    static const MemberList kMoreActions{"", {{"setMoreActions", 1}}};
    if (auto done = kMoreActions.define(context, *ov); !done) return done;
    (void)sidebar_action_handler_registry(context);
    static const MemberList kAppDisplay{"shell", {{"setAppDisplay", 1}}};
    if (auto done = add_namespace_members(context, "shell", kAppDisplay); !done) return done;
    static const MemberList kSidebarActions{"shell.sidebarActions", {{"replace", 1}, {"update", 2}, {"remove", 1}}};
    if (auto done = add_namespace_members(context, "shell.sidebarActions", kSidebarActions); !done) return done;
    static const MemberList kTray{"tray",
                                  {{"setIcon", 1}, {"setTitle", 1}, {"setMenu", 1}, {"onClick", 1}, {"show", 0},
                                   {"hide", 0}}};
    if (auto done = add_namespace_members(context, "tray", kTray); !done) return done;

    static const MemberList kMedia{"",
                                   {{"getSystemSetting", 0}, {"share", 1}, {"previewMedia", 1},
                                    {"saveImageToPhotosAlbum", 1}, {"saveVideoToPhotosAlbum", 1},
                                    {"getImageInfo", 1}, {"compressImage", 1}, {"getVideoInfo", 1},
                                    {"extractVideoThumbnail", 1}, {"compressVideo", 1}, {"pickMedia", 0},
                                    {"scanCode", 0}}};
    if (auto done = kMedia.define(context, *ov); !done) return done;
    if (auto done = context.register_class_on_first_use<media::video::context::JSVideoContext>(
            "JSVideoContext", register_video_context_class);
        !done)
        return done;
    static const MemberList kVideoContext{"", {{"createVideoContext", 1}}};
    if (auto done = kVideoContext.define(context, *ov); !done) return done;

    if (auto done = context.register_class_on_first_use<fs::JSOvFile>("", register_ov_file_class); !done) return done;
    static const MemberList kFiles{"", {{"openFile", 1}, {"pickFile", 0}, {"pickFiles", 0}, {"pickDirectory", 0}}};
    if (auto done = kFiles.define(context, *ov); !done) return done;
    static const MemberList kFs{"fs",
                                {{"file", 1}, {"exists", 1}, {"stat", 1}, {"readDir", 1}, {"mkdir", 1}, {"write", 2},
                                 {"copy", 2}, {"rename", 2}, {"remove", 1}}};
    if (auto done = add_namespace_members(context, "fs", kFs); !done) return done;
    static const MemberList kTransfer{"", {{"downloadFile", 1}, {"uploadFile", 1}, {"getStorage", 0}}};
    return kTransfer.define(context, *ov);
}

}  // namespace orvane::logic
