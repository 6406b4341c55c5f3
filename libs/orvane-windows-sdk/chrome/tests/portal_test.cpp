// The theme reader against a fake desktop portal on a private session bus.
#include <orvane/windows/chrome/theme.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "ostrel/testing/glib_loop.h"
#include "ostrel/testing/private_bus.h"

namespace orvane::windows::chrome {
namespace {

// Serves a small D-Bus object from a second thread while the test thread calls read_portal_theme
// and compares what it read. The session bus variable is set first, and the read waits on a
// promise until the object is registered and the name request has returned. The answering callback
// runs on the thread's own main context, so that loop has to keep running during the read.
// Afterwards the loop is quit and the thread joined before loop and context are released.
constexpr const char* kSettingsXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "</interface></node>";

using ostrel::testing::PrivateBus;

// The portal's answers: color-scheme 1 (dark), contrast 1 (high), an accent.
void answer(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
    const char* ns = nullptr;
    const char* key = nullptr;
    // The & form borrows both strings from parameters, so they are not freed here and stay valid
    // only as long as parameters does.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    // Stays null for another method, namespace or key, which then gets the error reply, so the
    // caller is answered either way.
    GVariant* value = nullptr;
    if (std::string(method) == "ReadOne" && std::string(ns) == "org.freedesktop.appearance") {
        if (std::string(key) == "color-scheme") value = g_variant_new_uint32(1);
        if (std::string(key) == "contrast") value = g_variant_new_uint32(1);
        if (std::string(key) == "accent-color") value = g_variant_new("(ddd)", 1.0, 0.5, 0.0);
    }
    if (!value) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
        return;
    }
    // g_variant_new takes over the floating reference of value, and the return call takes the
    // tuple, so nothing is unreferenced here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

TEST(PortalTheme, ReadsTheDesktopSettings) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::promise<bool> ready;
    std::thread portal([&] {
        // Has to precede the registration: GDBus delivers an object's method calls on the context
        // that was thread-default when it was registered.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSettingsXml, nullptr);
        static const GDBusInterfaceVTable vtable{answer, nullptr, nullptr, {}};
        const bool registered =
            connection && node &&
            g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                              &vtable, nullptr, nullptr, nullptr) != 0;
        GVariant* reply = connection ? g_dbus_connection_call_sync(
                                           connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "RequestName",
                                           g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                                     : nullptr;
        // Set on the failure paths too, or the test thread would wait forever. A call arriving
        // before the loop runs stays queued on the context.
        ready.set_value(registered && reply != nullptr);
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
        g_main_loop_run(loop);
        if (node) g_dbus_node_info_unref(node);
        if (connection) g_object_unref(connection);
        g_main_context_pop_thread_default(context);
    });
    const bool serving = ready.get_future().get();

    const ThemeInputs inputs = read_portal_theme();
    ostrel::testing::quit_loop(loop);
    portal.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);

    // Checked only after the join: a failed ASSERT returns from the test, and destroying a
    // joinable std::thread ends the process.
    ASSERT_TRUE(serving);
    EXPECT_TRUE(inputs.dark_apps);
    EXPECT_TRUE(inputs.high_contrast);
    // Red is the high byte: 1.0 gives FF, 0.5 * 255 = 127.5 rounds up to 80 hex, and 0.0 gives 00.
    EXPECT_EQ(inputs.accent, 0xFF8000u);
    EXPECT_EQ(inputs.colors, kDarkHighContrastColors);
}

}  // namespace
}  // namespace orvane::windows::chrome
