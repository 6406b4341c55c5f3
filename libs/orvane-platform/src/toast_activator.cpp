#include "orvane/platform/toast_activator.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <system_error>

#include <ostrel/pal/paths.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/platform/desktop_entry_text.h"
#include "orvane/platform/notifications.h"
#include "ostrel/pal/paths.h"
#include "process_state.h"
#include "toast_bus.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kActivatorLog = "orvane_platform::windows::notification";
constexpr std::string_view kDistributionMarker = ".orvane-distribution";

std::uint64_t fnv1a_from(std::uint64_t hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::unexpected<ShortcutEntryError> entry_error(ShortcutEntryError::Kind kind, std::string text) {
    return std::unexpected(ShortcutEntryError{kind, std::move(text)});
}

std::expected<std::filesystem::path, ShortcutEntryError> running_path() {
    auto path = ostrel::pal::launcher_executable();
    if (path.empty()) return entry_error(ShortcutEntryError::Kind::NoRunningPath, "the executable's path cannot be read");
    return path;
}

bool bad_name_character(char c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
        default: return false;
    }
}

}  // namespace

std::string ToastActivatorId::text() const {
    const auto& b = bytes;
    return fmt::format("{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

ToastActivatorId derive_toast_activator_clsid(std::string_view app_user_model_id) {
    const std::uint64_t h1 = base::fnv1a_64(app_user_model_id);
    const std::uint64_t h2 = fnv1a_from(0x9e3779b97f4a7c15ULL, app_user_model_id);
    ToastActivatorId id;
    for (int i = 0; i < 8; ++i) {
        id.bytes[i] = static_cast<std::uint8_t>(h1 >> (56 - 8 * i));
        id.bytes[8 + i] = static_cast<std::uint8_t>(h2 >> (56 - 8 * i));
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x50);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::string toast_activator_bus_name(const ToastActivatorId& activator) {
    std::string name = "org.orvane.ToastActivator.C";
    for (const auto byte : activator.bytes) name += fmt::format("{:02X}", byte);
    return name;
}

std::expected<std::string, ShortcutEntryError> toast_activator_service(std::string_view bus_name,
                                                                      const std::filesystem::path& executable) {
    const std::string program = executable.string();
    if (!base::is_valid_utf8(program)) return entry_error(ShortcutEntryError::Kind::NotUtf8, "the executable path is not UTF-8");
    if (has_control_character(program))
        return entry_error(ShortcutEntryError::Kind::ControlCharacter, "a value holds a control character");
    // The bus splits Exec as a shell would: the quoted path, no arguments.
    return fmt::format("[D-BUS Service]\nName={}\nExec={}\n", bus_name, shell_quoted(program));
}

std::expected<std::filesystem::path, ShortcutEntryError> toast_activator_executable(
    const std::filesystem::path& running, const ostrel::pal::EnvLookup& env) {
    const auto marker = base::read_regular_file(running.parent_path() / kDistributionMarker, 64);
    if (!marker || *marker != "portable") return running;
    const auto launcher = env("ORVANE_PORTABLE_EXECUTABLE");
    std::error_code ec;
    if (!launcher || launcher->empty() || launcher->front() != '/' ||
        !std::filesystem::is_regular_file(std::filesystem::path(*launcher), ec))
        return entry_error(ShortcutEntryError::Kind::NoPortableLauncher, "Portable launcher path is unavailable");
    return std::filesystem::path(*launcher);
}

std::expected<std::filesystem::path, ShortcutEntryError> toast_activator_executable() {
    auto running = running_path();
    if (!running) return running;
    return toast_activator_executable(*running, ostrel::pal::system_env);
}

std::expected<void, PlatformError> ensure_toast_activator_registered(std::string_view app_user_model_id) {
    const detail::StateRef state_ref;
    auto& state = state_ref->activator;
    std::call_once(state.registration, [&] {
        std::expected<void, std::string> outcome;
        if (auto executable = toast_activator_executable(); !executable) {
            outcome = std::unexpected("current exe: " + executable.error().text);
        } else {
            outcome = toast_bus::start_activator(
                toast_activator_bus_name(derive_toast_activator_clsid(app_user_model_id)));
            if (outcome)
                log::debug(kActivatorLog, "toast activator {} listening for notification taps",
                           derive_toast_activator_clsid(app_user_model_id).text());
        }
        std::lock_guard lock(state.outcome_mutex);
        state.outcome = std::move(outcome);
    });
    std::lock_guard lock(state.outcome_mutex);
    if (!state.outcome) return std::unexpected(PlatformError::platform("toast activator registration did not complete"));
    if (!*state.outcome) return std::unexpected(PlatformError::platform(state.outcome->error()));
    return {};
}

void set_toast_activation_handler(ToastActivationHandler handler) {
    const detail::StateRef state_ref;
    auto& state = state_ref->activator;
    std::lock_guard lock(state.handler_mutex);
    state.handler = handler;
}

void handle_toast_activation(std::string_view arguments) {
    namespace ws = ostrel::winsys;
    for (const auto window : ws::top_level_windows())
        if (ws::is_window_visible(window)) (void)ws::set_foreground_window(window);

    const std::string text = base::is_valid_utf8(arguments) ? std::string(base::trim_white_space(arguments)) : "";
    const std::string_view rest = std::string_view(text).starts_with(kToastLaunchPrefix)
                                      ? base::trim_white_space(std::string_view(text).substr(kToastLaunchPrefix.size()))
                                      : std::string_view();
    if (rest.empty()) {
        log::debug(kActivatorLog, "ignoring a toast activation that is not ours: {}", text);
        return;
    }
    ToastActivationHandler handler = nullptr;
    {
        const detail::StateRef state_ref;
        auto& state = state_ref->activator;
        std::lock_guard lock(state.handler_mutex);
        handler = state.handler;
    }
    if (handler) handler(rest);
}

bool program_window_in_front() { return ostrel::winsys::foreground_window() != ostrel::winsys::Hwnd{}; }

std::string toast_shortcut_name(const WindowsAppConfig& config, const std::filesystem::path& running) {
    std::string name;
    for (const char c : base::lossy_utf8(config.product_name)) {
        if (bad_name_character(c)) name += '-';
        else if (!has_control_character(std::string_view(&c, 1))) name += c;
    }
    std::error_code ec;
    if (!running.empty() && std::filesystem::exists(running.parent_path() / kDistributionMarker, ec)) {
        std::string app_id;
        for (const char c : base::lossy_utf8(config.windows_app_id))
            if (!has_control_character(std::string_view(&c, 1))) app_id += bad_name_character(c) ? '-' : c;
        name += " (" + app_id + ")";
    }
    if (base::is_blank(name) || name == "." || name == "..") {
        name.clear();
        for (const char c : sanitize_id_part(app_user_model_id(config)))
            if (!has_control_character(std::string_view(&c, 1))) name += bad_name_character(c) ? '-' : c;
    }
    return name;
}

std::expected<std::string, ShortcutEntryError> toast_shortcut_entry(std::string_view name, std::string_view window_class,
                                                                   const ToastActivatorId& activator,
                                                                   const std::filesystem::path& executable) {
    const std::string program = executable.string();
    const std::string folder = executable.parent_path().string();
    if (!base::is_valid_utf8(program)) return entry_error(ShortcutEntryError::Kind::NotUtf8, "the executable path is not UTF-8");
    for (const std::string_view value : {name, window_class, std::string_view(program)})
        if (has_control_character(value))
            return entry_error(ShortcutEntryError::Kind::ControlCharacter, "a value holds a control character");
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
    text += "Name=" + desktop_entry_value(name) + "\n";
    text += "Exec=" + desktop_entry_value(desktop_entry_exec_argument(program)) + "\n";
    if (!folder.empty()) text += "Path=" + desktop_entry_value(folder) + "\n";
    // The window's WM_CLASS and the host's icon name, so that a dock or a
    // notification server ties this sender to the host's window and icon.
    text += "Icon=" + desktop_entry_value(window_class) + "\n";
    text += "StartupWMClass=" + desktop_entry_value(window_class) + "\n";
    text += "X-Toast-Activator-Id=" + activator.text() + "\n";
    // The host's own entry is what launchers list; this one names the sender
    // of the program's notifications.
    text += "NoDisplay=true\nTerminal=false\n";
    return text;
}

void ensure_toast_shortcut_registered(const WindowsAppConfig& config) {
    const detail::StateRef state_ref;
    std::call_once(state_ref->activator.shortcut, [&] {
        const auto executable = toast_activator_executable();
        const auto data_home = ostrel::pal::desktop_data_home();
        const auto running = running_path();
        if (!executable || !data_home || !running) return;
        const std::string identity = sanitize_id_part(app_user_model_id(config));
        const std::string name = toast_shortcut_name(config, *running);
        const auto file = *data_home / "applications" / (name + ".desktop");
        auto text = toast_shortcut_entry(name, base::plain_name(config.windows_app_id), derive_toast_activator_clsid(identity),
                                         *executable);
        if (!text) {
            log::warn(kActivatorLog, "failed to register toast Start Menu shortcut: {}", text.error().text);
            return;
        }
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            log::warn(kActivatorLog, "failed to register toast Start Menu shortcut: {}: {}", file.parent_path().string(),
                      ec.message());
            return;
        }
        if (auto written = base::write_file_atomic(file, *text); !written)
            log::warn(kActivatorLog, "failed to register toast Start Menu shortcut: {}: {}", file.string(),
                      written.error().message());
        // Beside it, what lets the session bus start the program for a tap
        // that comes after it ended.
        const std::string bus_name = toast_activator_bus_name(derive_toast_activator_clsid(identity));
        const auto service_file = *data_home / "dbus-1" / "services" / (bus_name + ".service");
        auto service = toast_activator_service(bus_name, *executable);
        std::filesystem::create_directories(service_file.parent_path(), ec);
        if (!service || ec) {
            log::warn(kActivatorLog, "failed to register the toast activation service: {}",
                      service ? service_file.parent_path().string() + ": " + ec.message() : service.error().text);
            return;
        }
        if (auto written = base::write_file_atomic(service_file, *service); !written)
            log::warn(kActivatorLog, "failed to register the toast activation service: {}: {}", service_file.string(),
                      written.error().message());
    });
}

std::string toast_permission_state(const WindowsAppConfig& config) {
    ensure_toast_shortcut_registered(config);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = toast_bus::connection();
        if (!connection) continue;
        GVariant* reply = g_dbus_connection_call_sync(*connection, toast_bus::kServerName, toast_bus::kServerPath,
                                                      toast_bus::kServerInterface, "GetServerInformation", nullptr,
                                                      G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      nullptr);
        g_object_unref(*connection);
        if (reply) {
            g_variant_unref(reply);
            return "granted";
        }
    }
    return "denied";
}

}  // namespace orvane::platform
