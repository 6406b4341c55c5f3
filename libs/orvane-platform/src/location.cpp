/*
 * Gets one location from GeoClue over the system bus and answers it as JSON text, blocking the
 * calling thread meanwhile. get_location gives the request its own main context and bus
 * connection; locate then creates a client, subscribes to its signal, starts it and runs a loop
 * until a location or the timer ends the wait. The callbacks hand their outcome back through a
 * Wait on locate's stack. The readings are fetched from the new location object before the client
 * is stopped.
 */
#include "orvane/platform/location.h"

#include <gio/gio.h>

#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::platform {
namespace {

constexpr const char* kGeoClue = "org.freedesktop.GeoClue2";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr auto kServiceBound = std::chrono::seconds(30);
constexpr guint32 kAccuracyExact = 8, kAccuracyStreet = 6;

// Takes ownership of the error and frees it, so a caller must not use or free it afterwards. Null
// gives "unknown error".
std::string location_error_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Shared with both callbacks by raw pointer, so the subscription and the timer must be gone before
// locate returns. An empty location after the loop means that the time ran out.
struct Wait {
    GMainLoop* loop = nullptr;
    std::string location;  // the new Location object's path
    bool timed_out = false;
};

void on_location_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                         gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    const gchar* old_path = nullptr;
    const gchar* new_path = nullptr;
    // The & in the format borrows the strings from args, so the path is copied into the Wait
    // before the callback returns. A new path of "/" names no location and leaves the loop
    // waiting.
    g_variant_get(args, "(&o&o)", &old_path, &new_path);
    if (new_path && std::string_view(new_path) != "/") {
        wait->location = new_path;
        g_main_loop_quit(wait->loop);
    }
}

gboolean on_timeout(gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    wait->timed_out = true;
    g_main_loop_quit(wait->loop);
    return G_SOURCE_REMOVE;
}

// Blocks for at most 10 seconds. The caller owns the reply and must unref it; null means failure,
// with the reason in error if one was passed. Floating args are consumed by the call.
GVariant* call(GDBusConnection* connection, const std::string& path, const char* interface, const char* method,
               GVariant* args, const GVariantType* reply, GError** error) {
    return g_dbus_connection_call_sync(connection, kGeoClue, path.c_str(), interface, method, args, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error);
}

// A reading, or 0 when it cannot be read, is negative or not finite.
double reading(GDBusConnection* connection, const std::string& path, const char* name, bool check = true) {
    GVariant* reply = call(connection, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.GeoClue2.Location", name), G_VARIANT_TYPE("(v)"),
                           nullptr);
    if (!reply) return 0;
    GVariant* value = nullptr;
    // Unpacking "v" gives a reference of its own, so the reply can be released before the value is
    // read.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    double out = 0;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) out = g_variant_get_double(value);
    if (value) g_variant_unref(value);
    // With check, a speed of -1 becomes 0. Coordinates are read without it, since a latitude of
    // -33.9 is valid.
    if (check && (!std::isfinite(out) || out < 0)) return 0;
    return out;
}

// A refused or failed set is ignored, and the request goes on without that property.
void set_property(GDBusConnection* connection, const std::string& client, const char* name, GVariant* value) {
    GVariant* reply = call(connection, client, "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", kClientInterface, name, value), nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

std::expected<std::string, PlatformError> locate(GDBusConnection* connection, GMainContext* context,
                                                 const LocationRequest& request) {
    GError* error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kGeoClue),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays FALSE when the query itself fails, so that case also ends in 4001.
    gboolean owned = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &owned);
        g_variant_unref(owner);
    }
    if (!owned) return std::unexpected(PlatformError::business_error(4001));
    GVariant* created = call(connection, "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager",
                             "GetClient", nullptr, G_VARIANT_TYPE("(o)"), &error);
    if (!created) return std::unexpected(PlatformError::platform("failed to create Geolocator: " + location_error_text(error)));
    const gchar* client_path = nullptr;
    g_variant_get(created, "(&o)", &client_path);
    // client_path points into the reply, so it is copied before the reply is released.
    const std::string client = client_path;
    g_variant_unref(created);
    set_property(connection, client, "DesktopId", g_variant_new_string("ostrel"));
    set_property(connection, client, "RequestedAccuracyLevel",
                 g_variant_new_uint32(request.is_high_accuracy ? kAccuracyExact : kAccuracyStreet));

    Wait wait;
    wait.loop = g_main_loop_new(context, FALSE);
    // Subscribed before Start, so that a location announced right after the start is not missed.
    // The signal arrives through the thread's default context, the one the loop runs.
    const guint subscription = g_dbus_connection_signal_subscribe(connection, nullptr, kClientInterface,
                                                                  "LocationUpdated", client.c_str(), nullptr,
                                                                  G_DBUS_SIGNAL_FLAGS_NONE, on_location_updated, &wait,
                                                                  nullptr);
    auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kServiceBound);
    // The shorter limit wins, and which one it was decides the error on timeout: a limit of 5 s
    // waits 5000 ms and gives 5002, while one of 60 s waits 30000 ms and gives the platform error.
    const bool caller_limit = request.time_limit && *request.time_limit < bound;
    if (caller_limit) bound = *request.time_limit;
    // The time counts from here, so a slow Start uses up part of the wait.
    GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
    g_source_set_callback(timer, on_timeout, &wait, nullptr);
    g_source_attach(timer, context);
    std::expected<std::string, PlatformError> result = std::unexpected(PlatformError::platform("location request failed"));
    GVariant* started = call(connection, client, kClientInterface, "Start", nullptr, nullptr, &error);
    if (!started) {
        const bool denied = error && g_dbus_error_is_remote_error(error) &&
                            std::string_view(g_dbus_error_get_remote_error(error) ? g_dbus_error_get_remote_error(error) : "")
                                    .ends_with("AccessDenied");
        result = denied ? std::unexpected(PlatformError::business_error(3002))
                        : std::unexpected(PlatformError::platform("location request failed: " + location_error_text(error)));
        // The other branch has already freed the error through location_error_text.
        if (denied) g_error_free(error);
    } else {
        g_variant_unref(started);
        // The loop is entered only without a location, because a quit made before the run would
        // have no effect.
        if (wait.location.empty()) g_main_loop_run(wait.loop);
        if (wait.location.empty()) {
            result = caller_limit ? std::unexpected(PlatformError::business_error(5002))
                                  : std::unexpected(PlatformError::platform("location request failed: timed out"));
        } else {
            nlohmann::ordered_json out;
            out["latitude"] = reading(connection, wait.location, "Latitude", false);
            out["longitude"] = reading(connection, wait.location, "Longitude", false);
            out["speed"] = reading(connection, wait.location, "Speed");
            const double accuracy = reading(connection, wait.location, "Accuracy");
            out["accuracy"] = accuracy;
            out["altitude"] = request.altitude ? reading(connection, wait.location, "Altitude") : 0.0;
            out["vertical_accuracy"] = 0.0;  // GeoClue gives no altitude accuracy
            out["horizontal_accuracy"] = accuracy;
            result = out.dump();
        }
        GVariant* stopped = call(connection, client, kClientInterface, "Stop", nullptr, nullptr, nullptr);
        if (stopped) g_variant_unref(stopped);
    }
    // Destroying a timer that has already fired is harmless; the unref then drops the reference
    // held since its creation.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_main_loop_unref(wait.loop);
    return result;
}

}  // namespace

std::expected<std::string, PlatformError> get_location(const LocationRequest& request) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers signals to the context that is the thread's default at subscription. Without
    // this push they would go to another context, which the loop in locate does not run.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    // A private connection instead of the shared one, so it can be closed below without disturbing
    // other users of the bus.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    // Remains the answer when the bus cannot be reached, the same code as for a missing service.
    std::expected<std::string, PlatformError> result = std::unexpected(PlatformError::business_error(4001));
    if (error) g_error_free(error);
    if (connection) {
        result = locate(connection, context, request);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    // Runs what is still queued, without blocking, before the context is popped and released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
}

}  // namespace orvane::platform
