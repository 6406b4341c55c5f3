// Showing a download in the file manager. The file is only shown, never
// opened or run: the file manager's ShowItems selects it; without one the
// folder's file:// URI goes to xdg-open, which opens a folder view.
#include <gio/gio.h>

#include <mutex>
#include <system_error>

#include "orvane/browser_shell/downloads_page.h"
#include "orvane/transfer/download_names.h"
#include "reveal.h"
#include "ostrel/pal/session_bus.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

// Guards launcher_slot(), whose reference must be used only while this lock is held. Both are
// function-local statics, built on first use.
std::mutex& launcher_lock() {
    static std::mutex lock;
    return lock;
}
RevealLauncher& launcher_slot() {
    static RevealLauncher launcher;
    return launcher;
}

// A missing path sets ec, so no error means an entry is there. symlink_status looks at the link
// itself, so a dangling symlink still counts as existing.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    return !ec;
}

// Turns a GLib free function into a stateless deleter. T is the free function's own parameter
// type, hence void for g_free, to which a gchar* converts.
template <class T, void (*Free)(T*)>
struct GFree {
    void operator()(T* p) const { Free(p); }
};
using GErrorPtr = std::unique_ptr<GError, GFree<GError, g_error_free>>;
using CharPtr = std::unique_ptr<gchar, GFree<void, g_free>>;

std::string message_of(GError* error) { return error && error->message ? error->message : "unknown error"; }

std::expected<std::string, std::string> file_uri(const fs::path& path) {
    GError* raw = nullptr;
    CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    // Ownership is taken after the call, because the call is what fills raw in.
    GErrorPtr error(raw);
    if (!uri) return std::unexpected(message_of(error.get()));
    return std::string(uri.get());
}

std::expected<void, std::string> show_items(const std::string& uri) {
    // A connection of its own to the session bus the environment names now.
    if (ostrel::pal::session_bus_absent()) return std::unexpected(std::string(ostrel::pal::kNoSessionBusText));
    GError* raw = nullptr;
    CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!address) return std::unexpected(message_of(error.get()));
    raw = nullptr;
    // This opens a private connection instead of GLib's shared one, so closing it below affects no
    // other user of the bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    error.reset(raw);
    if (!bus) return std::unexpected(message_of(error.get()));
    const gchar* uris[] = {uri.c_str(), nullptr};
    raw = nullptr;
    // "^as" takes the null-terminated array, "s" the string after it. The call consumes the
    // floating variant, so only the reply needs an unref. It blocks for up to 10 seconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &raw);
    error.reset(raw);
    // Closed and released before the reply is checked, so a failed call leaves no connection
    // behind.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::unexpected(message_of(error.get()));
    g_variant_unref(reply);
    return {};
}

// Without G_SPAWN_DO_NOT_REAP_CHILD the child is started through an
// intermediate process, so nothing is left to reap.
std::expected<void, std::string> open_folder(const std::string& uri) {
    // The URI is one argv element and no shell parses it, so spaces or quotes in it need no care.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
    GError* raw = nullptr;
    // Success means only that xdg-open was started; its exit status is not seen.
    const gboolean started = g_spawn_async(
        nullptr, argv, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, &raw);
    GErrorPtr error(raw);
    if (!started) return std::unexpected(message_of(error.get()));
    return {};
}

std::expected<void, platform::PlatformError> system_reveal(const RevealTarget& target) {
    auto item = file_uri(target.item);
    if (!item) return std::unexpected(platform::PlatformError::platform(std::move(item.error())));
    // An error from show_items is dropped, since the folder is tried next and only that attempt's
    // error is reported.
    if (show_items(*item)) return {};
    auto folder = file_uri(target.folder);
    if (!folder) return std::unexpected(platform::PlatformError::platform(std::move(folder.error())));
    if (auto opened = open_folder(*folder); !opened)
        return std::unexpected(platform::PlatformError::platform(std::move(opened.error())));
    return {};
}

}  // namespace

std::expected<RevealTarget, OvAppError> reveal_target(const fs::path& target_path, bool finished) {
    const fs::path part = transfer::download_part_path(target_path);
    // The likelier name comes first. For "/d/a.zip" unfinished, the part file is tried before
    // "/d/a.zip"; finished, the other way round.
    const fs::path candidates[] = {finished ? target_path : part, finished ? part : target_path};
    // Used when neither candidate exists: for "/d/a.zip" the folder "/d" is shown.
    fs::path chosen = target_path.has_parent_path() ? target_path.parent_path() : target_path;
    for (const auto& candidate : candidates) {
        if (path_exists(candidate)) {
            chosen = candidate;
            break;
        }
    }
    std::error_code ec;
    // A directory is both the item and the folder, so the fallback opens it and not its parent.
    if (fs::is_directory(chosen, ec)) return RevealTarget{chosen, chosen};
    // Reached by a bare name such as "a.zip", which leaves no folder to open.
    if (!chosen.has_parent_path())
        return std::unexpected(OvAppError::invalid_parameter("download has no parent directory"));
    return RevealTarget{chosen, chosen.parent_path()};
}

// An empty launcher brings the real file manager back, as reveal_in_file_manager tests the slot
// before calling it.
void set_reveal_launcher_for_tests(RevealLauncher launcher) {
    std::lock_guard lock(launcher_lock());
    launcher_slot() = std::move(launcher);
}

namespace detail {

std::expected<void, platform::PlatformError> reveal_in_file_manager(const RevealTarget& target) {
    // Copied under the lock but called outside it, so a slow launcher, or one that sets the
    // launcher itself, can't block on this lock.
    RevealLauncher launcher;
    {
        std::lock_guard lock(launcher_lock());
        launcher = launcher_slot();
    }
    if (launcher) return launcher(target);
    return system_reveal(target);
}

}  // namespace detail
}  // namespace orvane::browser_shell
