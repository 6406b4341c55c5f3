/*
 * Turns start at login on and off by writing or deleting one desktop entry in the user's autostart
 * folder, and tells the current state by reading that file back. The file is the whole state;
 * nothing is cached between calls. The entry's name comes from the app config, its folder from the
 * environment and its Exec value from the resolved program path. Writing and checking both build
 * the Exec value with autostart_exec_value, so the two must stay in step or an entry just written
 * would read as off.
 */
#include "orvane/platform/autostart.h"

#include <system_error>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/platform/desktop_entry_text.h"
#include "orvane/platform/notifications.h"
#include "orvane/platform/toast_activator.h"
#include "ostrel/pal/paths.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::string error_text(const std::error_code& error) { return error.message(); }

// A program path an Exec line can name.
std::expected<fs::path, PlatformError> checked_launch_executable(std::expected<fs::path, ShortcutEntryError> program) {
    const auto refuse = [](std::string_view why) {
        return std::unexpected(PlatformError::platform("cannot resolve app executable: " + std::string(why)));
    };
    if (!program) return refuse(program.error().text);
    // The entry is line-based UTF-8 text, so a path with a newline would end its Exec line early.
    // Both refusals below put the path into the message in a cleaned form, not raw.
    const std::string text = program->string();
    if (!base::is_valid_utf8(text)) return refuse("the executable path is not UTF-8: " + base::lossy_utf8(text));
    if (has_control_character(text))
        return refuse("the executable path holds a control character: " + desktop_entry_value(text));
    return std::move(*program);
}

// The value of `key` in the [Desktop Entry] group, as written (escapes kept).
std::optional<std::string> entry_value(std::string_view text, std::string_view key) {
    bool in_group = false;
    std::optional<std::string> value;
    // The <= also covers a last line that has no newline; an empty text yields one empty line and
    // no value.
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        start = end + 1;
        // Any other group header switches matching off again, so an Exec in a later action group
        // is not taken for the main one.
        if (line.starts_with('[')) {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || !line.starts_with(key)) continue;
        auto rest = base::trim_white_space(line.substr(key.size()));
        // The prefix test alone would let "Exec" match "ExecOther=x"; requiring '=' right after
        // the key and optional space rejects that, and "Name[de]=" for "Name" too.
        if (!rest.starts_with('=')) continue;
        // The scan goes on after a match, so the last of several equal keys wins.
        value = std::string(base::trim_white_space(rest.substr(1)));
        if (end == text.size()) break;
    }
    return value;
}

}  // namespace

std::string autostart_entry_name(const WindowsAppConfig& config) {
    std::string name;
    // Each byte outside the allowed set becomes its own '-', which keeps '/' out of the file name.
    for (const char c : sanitize_id_part(app_user_model_id(config))) name += name_character(c) ? c : '-';
    // An empty name also gives npos here, so it takes the default id just as a name made of dots
    // does.
    if (name.find_first_not_of('.') == std::string::npos) name = std::string(kDefaultAppId);
    return name + ".desktop";
}

// A state root override wins over everything, then XDG_CONFIG_HOME, then ~/.config. An
// XDG_CONFIG_HOME that is empty or relative is passed over, not reported.
std::expected<fs::path, PlatformError> autostart_dir(const ostrel::pal::EnvLookup& env) {
    if (ostrel::pal::state_root_override(env)) return *ostrel::pal::desktop_data_home(env) / "autostart";
    if (const auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/')
        return fs::path(*config) / "autostart";
    const auto home = ostrel::pal::home_dir(env);
    if (!home) return std::unexpected(PlatformError::platform("cannot find the autostart folder: no home folder"));
    return *home / ".config" / "autostart";
}

std::expected<fs::path, PlatformError> resolve_launch_executable(const fs::path& running,
                                                                 const ostrel::pal::EnvLookup& env) {
    return checked_launch_executable(toast_activator_executable(running, env));
}

// Two escapings are nested, and their order matters: a reader first undoes the escapes of the
// entry value, then the quoting of the Exec argument.
std::string autostart_exec_value(const fs::path& executable) {
    return desktop_entry_value(desktop_entry_exec_argument(executable.string()));
}

std::string autostart_entry_text(std::string_view name, const fs::path& executable) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
    text += "Name=" + desktop_entry_value(name) + "\n";
    text += "Exec=" + autostart_exec_value(executable) + "\n";
    text += "Terminal=false\n";
    return text;
}

// A missing or unreadable file counts as off, as does one marked Hidden=true.
bool autostart_entry_enabled(const fs::path& entry, const fs::path& executable) {
    const auto text = base::read_regular_file(entry, 64 * 1024);
    if (!text) return false;
    if (entry_value(*text, "Hidden") == "true") return false;
    // Compares the escaped text exactly, so an entry that starts another path, or this one with
    // extra arguments, counts as off. A missing Exec is an empty optional and never equal.
    return entry_value(*text, "Exec") == autostart_exec_value(executable);
}

std::expected<void, PlatformError> write_autostart_entry(const fs::path& entry, std::string_view name,
                                                         const fs::path& executable) {
    const auto refuse = [&](const std::error_code& error) {
        return std::unexpected(
            PlatformError::platform("cannot write autostart entry: " + entry.string() + ": " + error_text(error)));
    };
    // A first use may find no autostart folder; a folder that exists already leaves ec clear.
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return refuse(ec);
    if (auto written = base::write_file_atomic(entry, autostart_entry_text(name, executable)); !written)
        return refuse(written.error());
    return {};
}

std::expected<void, PlatformError> remove_autostart_entry(const fs::path& entry) {
    std::error_code ec;
    // With an entry that is already gone, remove returns false and leaves ec clear, so turning
    // autostart off twice succeeds.
    if (fs::remove(entry, ec) || !ec || ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(
        PlatformError::platform("cannot delete autostart entry: " + entry.string() + ": " + error_text(ec)));
}

std::expected<bool, PlatformError> autostart_enabled() {
    auto program = checked_launch_executable(toast_activator_executable());
    if (!program) return std::unexpected(std::move(program.error()));
    auto dir = autostart_dir(ostrel::pal::system_env);
    // Without an autostart folder no entry can exist, so the answer is off; set_autostart_enabled
    // reports the same condition as an error.
    if (!dir) return false;
    return autostart_entry_enabled(*dir / autostart_entry_name(toast_app_config()), *program);
}

std::expected<void, PlatformError> set_autostart_enabled(bool enabled) {
    const auto config = toast_app_config();
    auto dir = autostart_dir(ostrel::pal::system_env);
    if (!dir) return std::unexpected(std::move(dir.error()));
    const auto entry = *dir / autostart_entry_name(config);
    // Removal comes before the program is resolved, so autostart can be turned off even when the
    // executable path cannot be named in an entry.
    if (!enabled) return remove_autostart_entry(entry);
    auto program = checked_launch_executable(toast_activator_executable());
    if (!program) return std::unexpected(std::move(program.error()));
    return write_autostart_entry(entry, config.product_name, *program);
}

}  // namespace orvane::platform
