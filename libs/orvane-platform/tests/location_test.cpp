// The location service against a mocked GeoClue2 on a private bus that stands
// in for the system bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/platform/location.h"
#include "ostrel/testing/child_process.h"
#include "ostrel/testing/eventually.h"
#include "system_bus_mock.h"

namespace orvane::platform {
namespace {

// The mock starts with its template object at this path, and the later AddMethod and AddObject
// calls are sent to it, so it has to exist before the other objects.
constexpr const char* kGeoManager = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kGeoClient = "/org/freedesktop/GeoClue2/Client/1";

// Puts a manager, one client and one location on the mocked bus, then lets a test read back what
// the location service wrote to the client. A test picks the behaviour through the Python body
// given to start_service(), which runs when Start is called: it can emit a signal, raise an error
// or do nothing.
class MockGeoClue : public testing::SystemBusMock {
protected:
    // A GeoClue2 whose client answers Start with `start` (Python run by the mock).
    void start_service(const char* start) {
        start_mock({"org.freedesktop.GeoClue2", kGeoManager, "org.freedesktop.GeoClue2.Manager"},
                   "org.freedesktop.GeoClue2");
        // A fatal assertion in start_mock() leaves that function only, so the failure is checked
        // here before more calls go to a service that did not start. The tests repeat the check
        // after start_service() for the same reason.
        if (HasFatalFailure()) return;
        mock(kGeoManager, "AddMethod",
             g_variant_new("(sssss)", "", "GetClient", "", "o", "ret = dbus.ObjectPath('/org/freedesktop/GeoClue2/Client/1')"));
        GVariantBuilder methods;
        g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
        g_variant_builder_add(&methods, "(ssss)", "Start", "", "", start);
        g_variant_builder_add(&methods, "(ssss)", "Stop", "", "", "");
        GVariantBuilder client;
        g_variant_builder_init(&client, G_VARIANT_TYPE("a{sv}"));
        // Both properties start with values other than the 'ostrel' and 8 that the first test
        // reads back, so a match there shows that the service wrote them.
        g_variant_builder_add(&client, "{sv}", "DesktopId", g_variant_new_string(""));
        g_variant_builder_add(&client, "{sv}", "RequestedAccuracyLevel", g_variant_new_uint32(0));
        mock(kGeoManager, "AddObject",
             g_variant_new("(ssa{sv}a(ssss))", kGeoClient, "org.freedesktop.GeoClue2.Client", &client, &methods));
        GVariantBuilder location;
        g_variant_builder_init(&location, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&location, "{sv}", "Latitude", g_variant_new_double(39.9));
        g_variant_builder_add(&location, "{sv}", "Longitude", g_variant_new_double(116.4));
        g_variant_builder_add(&location, "{sv}", "Accuracy", g_variant_new_double(12.5));
        // Altitude and speed are negative on purpose: the first test expects both as 0.0. No
        // vertical accuracy is offered at all, and that too is expected as 0.0.
        g_variant_builder_add(&location, "{sv}", "Altitude", g_variant_new_double(-5.0));
        g_variant_builder_add(&location, "{sv}", "Speed", g_variant_new_double(-1.0));
        GVariantBuilder none;
        // The location has no methods. An empty array has no element to take a type from, so the
        // builder is given the full type.
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(ssss)"));
        mock(kGeoManager, "AddObject",
             g_variant_new("(ssa{sv}a(ssss))", "/org/freedesktop/GeoClue2/Location/1",
                           "org.freedesktop.GeoClue2.Location", &location, &none));
    }
    // A failed call is recorded as a non-fatal failure with the method's name, so the set-up runs
    // on. The floating `args` is consumed by the call.
    void mock(const char* path, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.GeoClue2", path,
                                                      "org.freedesktop.DBus.Mock", method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (error) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        if (reply) g_variant_unref(reply);
    }
    // Gives the reply as GVariant text, tuple and variant included, so an unsigned 8 reads
    // "(<uint32 8>,)". A failed call gives "none", which matches no expected text.
    std::string client_property(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.GeoClue2", kGeoClient, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.GeoClue2.Client", name), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) return "none";
        gchar* printed = g_variant_print(reply, FALSE);
        std::string out = printed;
        g_free(printed);
        g_variant_unref(reply);
        return out;
    }

};

// The signal is sent from inside Start, before Start has returned, so a caller has to be
// subscribed before it calls Start or it misses the position.
constexpr const char* kGeoAnswers =
    "self.EmitSignal('org.freedesktop.GeoClue2.Client', 'LocationUpdated', 'oo', "
    "[dbus.ObjectPath('/'), dbus.ObjectPath('/org/freedesktop/GeoClue2/Location/1')])";

TEST_F(MockGeoClue, OnePositionWithUnusableReadingsAsZero) {
    start_service(kGeoAnswers);
    if (HasFatalFailure()) return;
    auto text = get_location({std::nullopt, true, true});
    ASSERT_TRUE(text) << to_string(text.error());
    EXPECT_EQ(*text, R"({"latitude":39.9,"longitude":116.4,"speed":0.0,"accuracy":12.5,"altitude":0.0,)"
                     R"("vertical_accuracy":0.0,"horizontal_accuracy":12.5})");
    EXPECT_EQ(client_property("RequestedAccuracyLevel"), "(<uint32 8>,)");
    EXPECT_EQ(client_property("DesktopId"), "(<'ostrel'>,)");
}

TEST_F(MockGeoClue, RefusalsAreTheirBusinessCodes) {
    // This has to come before start_service(): nothing owns the GeoClue2 name yet, and that is the
    // case under test.
    EXPECT_EQ(get_location({}).error(), PlatformError::business_error(4001)) << "no service";
    start_service("raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')");
    if (HasFatalFailure()) return;
    EXPECT_EQ(get_location({}).error(), PlatformError::business_error(3002));
}

TEST_F(MockGeoClue, ASilentServiceTimesOut) {
    // With an empty body Start succeeds but no LocationUpdated follows, so nothing but a time
    // limit can end the request.
    start_service("");
    if (HasFatalFailure()) return;
    EXPECT_EQ(get_location({std::chrono::milliseconds(200), false, false}).error(),
              PlatformError::business_error(5002))
        << "the caller's own limit";
    // Without a limit from the caller the service's own one applies, and its expiry is a platform
    // error with a text instead of code 5002. The test lasts as long as that limit.
    EXPECT_EQ(get_location({}).error(), PlatformError::platform("location request failed: timed out"));
}

}  // namespace
}  // namespace orvane::platform
