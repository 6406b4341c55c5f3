#include "host/desktop_entry.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <ostrel/pal/paths.h>
#include <ostrel/winsys/image.h>

#include "host/app_icon.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/platform/application_bus.h"
#include "orvane/platform/desktop_entry_text.h"
#include "orvane/platform/toast_activator.h"
#include "ostrel/pal/paths.h"

namespace orvane::windows {
namespace {

// The largest size the icon themes commonly ship for an app.
constexpr std::uint32_t kEntryIconSide = 256;

std::string entry_text(const DesktopEntry& entry, const std::optional<std::string>& icon_name, bool activatable) {
    const std::string program = entry.executable.string();
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
    text += "Name=" + platform::desktop_entry_value(base::lossy_utf8(entry.name)) + "\n";
    // TryExec hides an entry whose program is gone (a removed build, say).
    text += "TryExec=" + platform::desktop_entry_value(program) + "\n";
    text += "Exec=" + platform::desktop_entry_value(platform::desktop_entry_exec_argument(program)) + "\n";
    if (icon_name) text += "Icon=" + *icon_name + "\n";
    text += "StartupWMClass=" + desktop_file_id(entry.app_id) + "\n";
    // Launchers that know the key start it, or reach the running host, by
    // its id on the session bus; Exec stays for those that do not.
    if (activatable) text += "DBusActivatable=true\n";
    text += "Terminal=false\nCategories=Utility;\n";
    return text;
}

// Writes `bytes` at `path` unless it holds them already.
std::expected<void, DesktopEntryError> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(DesktopEntryError{path.parent_path(), ec.message()});
    if (const auto current = base::read_regular_file(path, bytes.size()); current && *current == bytes) return {};
    if (auto written = base::write_file_atomic(path, bytes); !written)
        return std::unexpected(DesktopEntryError{path, written.error().message()});
    return {};
}

// What an icon is drawn from: its source and the program that draws it, each
// by its path, size and time of change; empty when one cannot be read. The
// icon drawn at an earlier start stands while this is the same: drawing and
// encoding it again took 35 ms of the start's processor time, while the home
// page loaded.
std::string icon_source_record(const std::filesystem::path& source) {
    std::string record;
    for (const auto& file : {source, std::filesystem::path("/proc/self/exe")}) {
        std::error_code ec;
        const auto path = std::filesystem::canonical(file, ec);
        if (ec) return {};
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return {};
        const auto changed = std::filesystem::last_write_time(path, ec);
        if (ec) return {};
        record += fmt::format("{}\n{}\n{}\n", path.string(), size, changed.time_since_epoch().count());
    }
    return record;
}

std::expected<std::string, DesktopEntryError> icon_png(const std::filesystem::path& file) {
    auto image = load_app_icon_image(file);
    if (!image) return std::unexpected(DesktopEntryError{file, image.error()});
    auto icon = make_app_icon(*image, kEntryIconSide, file);
    if (!icon) return std::unexpected(DesktopEntryError{file, icon.error()});
    auto png = ostrel::winsys::encode_png(*icon);
    if (!png) return std::unexpected(DesktopEntryError{file, std::string(ostrel::winsys::to_string(png.error()))});
    return std::string(png->begin(), png->end());
}

// When the entry's writing may begin (see desktop_entry_may_begin).
struct EntryGo {
    std::mutex mutex;
    std::condition_variable changed;
    bool page_shown = false;
    bool now = false;
    bool written = true;  // no writing is under way
};

// Never destroyed: a host that exits without ending its start leaves the
// writer waiting on it.
EntryGo& entry_go() {
    static auto* go = new EntryGo;
    return *go;
}

// A host that shows no page in this time writes its entry all the same.
constexpr std::chrono::seconds kEntryLatestWait{10};
// After the first page shows: the page's first frame comes before its load
// has ended, and the rest of the start goes first.
constexpr std::chrono::seconds kEntryAfterFirstPage{1};

void wait_for_entry_go() {
    auto& go = entry_go();
    std::unique_lock lock(go.mutex);
    go.changed.wait_for(lock, kEntryLatestWait, [&] { return go.page_shown || go.now; });
    go.changed.wait_for(lock, kEntryAfterFirstPage, [&] { return go.now; });
}

void entry_written(bool written) {
    auto& go = entry_go();
    {
        std::lock_guard lock(go.mutex);
        go.written = written;
    }
    go.changed.notify_all();
}

}  // namespace

void desktop_entry_may_begin(EntryStart when) {
    auto& go = entry_go();
    {
        std::lock_guard lock(go.mutex);
        bool& flag = when == EntryStart::Now ? go.now : go.page_shown;
        if (flag) return;
        flag = true;
    }
    go.changed.notify_all();
}

bool wait_for_desktop_entry(std::chrono::milliseconds limit) {
    desktop_entry_may_begin(EntryStart::Now);
    auto& go = entry_go();
    std::unique_lock lock(go.mutex);
    return go.changed.wait_for(lock, limit, [&] { return go.written; });
}

std::string desktop_file_id(std::string_view app_id) { return base::plain_name(app_id); }

std::string to_string(const DesktopEntryError& error) {
    return fmt::format("failed to install the desktop entry {}: {}", error.path.string(), error.message);
}

std::expected<void, DesktopEntryError> install_desktop_entry(const DesktopEntry& entry,
                                                             const std::filesystem::path& data_home) {
    const std::string id = desktop_file_id(entry.app_id);
    const auto desktop_file = data_home / "applications" / (id + ".desktop");
    if (id.empty() || id.find_first_not_of("._-") == std::string::npos)
        return std::unexpected(DesktopEntryError{desktop_file, "the app id gives no desktop-file id"});
    if (!base::is_valid_utf8(entry.executable.string()))
        return std::unexpected(DesktopEntryError{desktop_file, "the executable path is not UTF-8"});
    std::optional<std::string> icon_name;
    if (entry.icon_file) {
        const auto icon_path = data_home / "icons" / "hicolor" / fmt::format("{0}x{0}", kEntryIconSide) / "apps" / (id + ".png");
        const auto record_path = icon_path.parent_path() / ("." + id + ".png.source");
        const auto record = icon_source_record(*entry.icon_file);
        std::error_code ec;
        const auto recorded = base::read_regular_file(record_path, record.size() + 1);
        if (record.empty() || !std::filesystem::is_regular_file(icon_path, ec) || !recorded || *recorded != record) {
            auto png = icon_png(*entry.icon_file);
            if (!png) return std::unexpected(png.error());
            if (auto written = write_if_changed(icon_path, *png); !written) return written;
            // Without the record the next start only draws the icon again.
            if (!record.empty()) (void)write_if_changed(record_path, record);
        }
        icon_name = id;
    }
    // The service file first: an entry may say it is D-Bus activatable only
    // once the bus can start its program. A path the bus cannot be given (a
    // control character in it) leaves the entry to be started by Exec.
    bool activatable = false;
    if (platform::is_application_bus_name(id)) {
        if (auto service = platform::toast_activator_service(id, entry.executable)) {
            const auto service_file = data_home / "dbus-1" / "services" / (id + ".service");
            if (auto written = write_if_changed(service_file, *service); !written) return written;
            activatable = true;
        }
    }
    return write_if_changed(desktop_file, entry_text(entry, icon_name, activatable));
}

base::Thread install_host_desktop_entry(std::string_view app_id, std::string_view product_name,
                                        const std::optional<std::filesystem::path>& icon_file) {
    const auto data_home = ostrel::pal::desktop_data_home();
    if (!data_home) {
        log::warn(kStartLog, "no desktop entry installed: no user data folder ($XDG_DATA_HOME or a home folder)");
        return {};
    }
    const auto executable = ostrel::pal::launcher_executable();
    if (executable.empty()) {
        log::warn(kStartLog, "no desktop entry installed: the executable's path cannot be read");
        return {};
    }
    auto install = [entry = DesktopEntry{std::string(app_id), std::string(product_name), executable, icon_file},
                    data_home = *data_home] {
        if (auto installed = install_desktop_entry(entry, data_home); !installed)
            log::warn(kStartLog, "{}", to_string(installed.error()));
    };
    entry_written(false);
    auto started = base::Thread::start({"desktop-entry"}, [install]() mutable {
        wait_for_entry_go();
        install();
        entry_written(true);
    });
    if (started) return std::move(*started);
    install();
    entry_written(true);
    return {};
}

}  // namespace orvane::windows
