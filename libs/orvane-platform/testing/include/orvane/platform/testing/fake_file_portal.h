/*
 * Plays the desktop portal's file chooser for a test, with a bus, a connection and a main loop of
 * its own. The constructor starts a thread that runs serve and waits until that thread reports
 * whether it is set up. From then on, on_call runs on that thread for each request: it records the
 * arguments, returns a request handle and emits the Response signal on it. The test thread reads
 * the recorded arguments through accessors that share a mutex with on_call.
 */
#pragma once
// A fake desktop portal on a private session bus (GTestDBus): it owns
// org.freedesktop.portal.Desktop and answers every FileChooser.OpenFile with
// the configured response code and URIs, keeping the parent window and the
// options it was given.
// The bus lives as long as the object; DBUS_SESSION_BUS_ADDRESS names it
// meanwhile.
#include <gio/gio.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/testing/glib_loop.h"

namespace orvane::platform::testing {

// GDBus checks incoming calls against this description before on_call runs, so the argument types
// there can be unpacked without a check. A change to the arguments here needs the same change to
// the format string in on_call.
inline constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

class FakePortal {
public:
    FakePortal(guint32 response, std::vector<std::string> uris) : response_(response), uris_(std::move(uris)) {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        std::promise<bool> ready;
        auto started = ready.get_future();
        // Started in the body, not in the initializer list, so that members declared after
        // thread_, such as mutex_, exist before serve can use them. The promise is a local passed
        // by reference, which works because the constructor blocks on the future until serve has
        // set it.
        thread_ = std::thread([this, &ready] { serve(ready); });
        ready_ = started.get();
    }
    ~FakePortal() {
        if (loop_) ostrel::testing::quit_loop(loop_);
        // Joining first lets serve close its connection while the bus is still up.
        thread_.join();
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    bool ready() const { return ready_; }
    std::string options() {
        std::lock_guard lock(mutex_);
        return options_;
    }
    std::string parent() {
        std::lock_guard lock(mutex_);
        return parent_;
    }

private:
    void serve(std::promise<bool>& ready) {
        GMainContext* context = g_main_context_new();
        // Method calls are dispatched to the context that is the thread default when the object is
        // registered, so this push has to come before the registration.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
        static const GDBusInterfaceVTable vtable{&FakePortal::on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a client that sees the name
        // owned also finds the interface there.
        bool ok = connection && node &&
                  g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                                    node->interfaces[0], &vtable, this, nullptr, nullptr) > 0;
        if (ok) {
            GVariant* owned = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            ok = owned != nullptr;
            if (owned) g_variant_unref(owned);
        }
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop_);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        GVariant* options = nullptr;
        const gchar* parent = nullptr;
        const gchar* title = nullptr;
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        {
            // FALSE leaves out type annotations, so a uint32 option of 5 is recorded as <5>, not
            // <uint32 5>.
            gchar* printed = g_variant_print(options, FALSE);
            std::lock_guard lock(self->mutex_);
            self->options_ = printed;
            self->parent_ = parent;
            g_free(printed);
        }
        // The lookup leaves this default in place when the caller sent no handle_token. A found
        // token points into options, so the handle is built before options is released.
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        // Drops the leading colon of the unique bus name and replaces its dots: sender ":1.42"
        // with token "t1" gives the handle /org/freedesktop/portal/desktop/request/1_42/t1.
        std::string name(sender + 1);
        for (char& c : name)
            if (c == '.') c = '_';
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
        g_variant_unref(options);
        // The reply goes out before the signal on the same connection, so the caller receives the
        // handle ahead of the Response.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        std::vector<const char*> uris;
        for (const auto& uri : self->uris_) uris.push_back(uri.c_str());
        g_variant_builder_add(&results, "{sv}", "uris",
                              g_variant_new_strv(uris.data(), static_cast<gssize>(uris.size())));
        g_dbus_connection_emit_signal(connection, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", self->response_, &results), nullptr);
    }

    // Set before the thread starts and not changed later, so on_call reads response_ and uris_
    // without the lock.
    guint32 response_;
    std::vector<std::string> uris_;
    GTestDBus* bus_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool ready_ = false;
    std::mutex mutex_;
    std::string options_;
    std::string parent_;
};

}  // namespace orvane::platform::testing
