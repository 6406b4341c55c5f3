#include "device/device_sources.h"

#include <gio/gio.h>
#include <sys/utsname.h>

#include <system_error>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"

namespace orvane::logic::device {
namespace {

namespace fs = std::filesystem;

// The trimmed text of a small file; none when missing, unreadable or blank.
std::optional<std::string> read_value(const fs::path& path) {
    const auto text = base::read_file_bytes(path, base::kMaxSystemFileBytes);
    if (!text) return std::nullopt;
    std::string trimmed(base::trim_white_space(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// PRETTY_NAME of an os-release file, its quotes and escapes undone.
std::optional<std::string> pretty_name(const fs::path& path) {
    const std::string text = base::read_file_bytes(path, base::kMaxSystemFileBytes).value_or(std::string());
    for (const auto line : base::text_lines(text)) {
        constexpr std::string_view kKey = "PRETTY_NAME=";
        if (!line.starts_with(kKey)) continue;
        std::string_view value = base::trim_white_space(line.substr(kKey.size()));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        if (base::trim_white_space(out).empty()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

constexpr const char* kGeoClueName = "org.freedesktop.GeoClue2";
constexpr const char* kGeoClueManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kGeoClueManager = "org.freedesktop.GeoClue2.Manager";
// A location service that does not answer in this time counts as absent.
constexpr int kLocationQueryTimeoutMs = 2000;

bool accuracy_available(GDBusConnection* connection) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kGeoClueName, kGeoClueManagerPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kGeoClueManager, "AvailableAccuracyLevel"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kLocationQueryTimeoutMs, nullptr, &error);
    if (error) g_error_free(error);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool available = value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(value) > 0;
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return available;
}

}  // namespace

DeviceInfo read_device_info(const fs::path& root, const KernelName& kernel) {
    const fs::path dmi = root / "sys/class/dmi/id";
    DeviceInfo info;
    info.brand = read_value(dmi / "sys_vendor").value_or("Unknown");
    info.model = read_value(dmi / "product_name").value_or(kernel.machine.empty() ? "x86_64" : kernel.machine);
    info.market_name = read_value(dmi / "product_family").value_or(info.model);
    info.os_name = "Linux";
    auto pretty = pretty_name(root / "etc/os-release");
    if (!pretty) pretty = pretty_name(root / "usr/lib/os-release");
    info.os_version = kernel.release;
    if (pretty) info.os_version = info.os_version.empty() ? *pretty : info.os_version + " (" + *pretty + ")";
    return info;
}

const DeviceInfo& cached_device_info() {
    static const DeviceInfo info = [] {
        KernelName kernel;
        if (utsname name{}; ::uname(&name) == 0) kernel = {name.release, name.machine};
        return read_device_info("/", kernel);
    }();
    return info;
}

bool wireless_interface_present(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root / "sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code exists_ec;
        if (fs::exists(it->path() / "wireless", exists_ec)) return true;
    }
    return false;
}

bool location_available(const std::optional<std::string>& bus_address) {
    GError* error = nullptr;
    GDBusConnection* connection =
        bus_address ? g_dbus_connection_new_for_address_sync(
                          bus_address->c_str(),
                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &error)
                    : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error) g_error_free(error);
    if (!connection) return false;
    const bool available = accuracy_available(connection);
    // A connection of our own is closed with its last reference.
    g_object_unref(connection);
    return available;
}

}  // namespace orvane::logic::device
