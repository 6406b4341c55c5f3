#pragma once
// A connection to NetworkManager on the system bus for the length of one
// operation, shared by the network status and Wi-Fi services.
#include <gio/gio.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform::nm {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManager = "/org/freedesktop/NetworkManager";

struct Variant {
    GVariant* value = nullptr;
    Variant() = default;
    explicit Variant(GVariant* v) : value(v) {}
    Variant(Variant&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
    Variant& operator=(Variant&& other) noexcept {
        std::swap(value, other.value);
        return *this;
    }
    ~Variant() {
        if (value) g_variant_unref(value);
    }
    explicit operator bool() const { return value != nullptr; }
};

inline std::string error_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// One system-bus connection for the length of one operation.
class Bus {
public:
    // Errors: the bus's text, or "NetworkManager is not running".
    static std::expected<Bus, std::string> open() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!address) return std::unexpected(error_text(error));
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!connection) return std::unexpected(error_text(error));
        Bus bus(connection);
        Variant owner(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        gboolean owned = FALSE;
        if (owner) g_variant_get(owner.value, "(b)", &owned);
        if (!owned) return std::unexpected(std::string("NetworkManager is not running"));
        return bus;
    }
    Bus(Bus&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
    ~Bus() {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    std::expected<Variant, std::string> call(const std::string& path, const char* interface, const char* method,
                                             GVariant* args, const GVariantType* reply = nullptr) const {
        GError* error = nullptr;
        Variant out(g_dbus_connection_call_sync(connection_, kService, path.c_str(), interface, method, args, reply,
                                                G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error));
        if (!out) return std::unexpected(error_text(error));
        return out;
    }
    // A property's value, or null.
    Variant property(const std::string& path, const char* interface, const char* name) const {
        auto reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                          G_VARIANT_TYPE("(v)"));
        if (!reply) return {};
        GVariant* value = nullptr;
        g_variant_get(reply->value, "(v)", &value);
        return Variant(value);
    }
    std::vector<std::string> paths(const std::string& path, const char* interface, const char* method) const {
        std::vector<std::string> out;
        auto reply = call(path, interface, method, nullptr, G_VARIANT_TYPE("(ao)"));
        if (!reply) return out;
        GVariantIter* iter = nullptr;
        const gchar* item = nullptr;
        g_variant_get(reply->value, "(ao)", &iter);
        while (g_variant_iter_next(iter, "&o", &item)) out.emplace_back(item);
        g_variant_iter_free(iter);
        return out;
    }

private:
    explicit Bus(GDBusConnection* connection) : connection_(connection) {}
    GDBusConnection* connection_;
};

inline guint32 u32(const Variant& v) {
    return v && g_variant_is_of_type(v.value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v.value) : 0;
}
inline std::string object_path(const Variant& v) {
    return v && g_variant_is_of_type(v.value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(v.value, nullptr) : "/";
}

}  // namespace orvane::platform::nm
