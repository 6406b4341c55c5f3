// The tray item on a private session bus with a fake StatusNotifierWatcher,
// and the pure rules behind it (tooltip cut, dark-panel inversion).
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "host_shell_services.h"
#include "tray/tray_icon.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/windows/message_loop.h"
#include "host/host_window.h"
#include "orvane/host/surface_listeners.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/platform/tray_hooks.h"
#include "tray/tray_activation.h"
#include "orvane/windows/tray.h"
#include "ostrel/testing/glib_loop.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

// A session bus of our own: dbus-daemon tells its address on fd 3.
class PrivateBus {
public:
    // Starts dbus-daemon in a forked child and reads its address from a pipe. When the pipe, the
    // fork or the exec fails, the address stays empty and no exception is thrown, so
    // TrayItem::SetUp checks for an empty address before it uses the bus.
    PrivateBus() {
        int fds[2];
        // Close-on-exec keeps the two pipe ends out of the daemon. The copy that dup2 puts on fd 3
        // does not inherit the flag, so that one stays open across the exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // In the child: the death signal ends the daemon if the test process dies without running
        // the destructor. After a failed exec, _exit leaves without running the parent's exit
        // handlers or flushing its copied stdio buffers.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], 3);
            const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3", nullptr};
            ::execvp("dbus-daemon", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Reads one byte at a time, so nothing beyond the newline is taken. The 10 second limit
        // applies to each byte, not to the whole address. The parent's write end had to be closed
        // first: otherwise a child that fails to exec would give no end of file, and the loop
        // would sit out the timeout.
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(fds[0]);
    }
    // Waits for the daemon after the signal, so no zombie is left and the bus is really gone when
    // the destructor returns.
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Opens a connection of its own instead of GIO's shared session connection, so a fake service has
// a separate bus identity from the code under test. The error is dropped: null means failure. The
// caller owns the reference.
GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// The desktop's side: owns the watcher name and records what registers.
// A thread running a GLib main loop of its own, where a fake desktop service
// answers the bus; `start` runs the service's setup there and waits for it.
class ServiceThread {
public:
    // The context and loop are created before the thread starts, because the thread reads both at
    // once. Pushing the context as thread default makes GDBus objects that are registered from
    // this thread get their calls here.
    ServiceThread() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
        });
    }
    ~ServiceThread() { stop(); }
    // GDBus delivers method calls to the default context of the thread that registered the object,
    // so the setup has to run on the loop's thread and not on the caller's. A job queued before
    // the loop runs is picked up once it does. Call this before stop(), which releases the
    // context.
    void start(std::function<void()> setup) {
        std::promise<void> ready;
        auto done = ready.get_future();
        // The job points at locals of this call. That holds only because start() does not return
        // until the job has run.
        std::pair<std::function<void()>*, std::promise<void>*> job{&setup, &ready};
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                // decltype does not evaluate `job`, so the lambda needs no capture and can convert
                // to the plain C callback that GLib takes.
                auto* j = static_cast<decltype(job)*>(data);
                (*j->first)();
                j->second->set_value();
                // One run only: a repeat would use the setup and the promise after start() had
                // returned.
                return G_SOURCE_REMOVE;
            },
            &job);
        done.wait();
    }
    // Can be called twice: the fakes stop the thread early in their destructors and ~ServiceThread
    // calls this again, where the joinable test ends it. The join comes before the unrefs because
    // the thread uses the loop and context until it finishes.
    void stop() {
        if (!thread_.joinable()) return;
        ostrel::testing::quit_loop(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// Owns the StatusNotifierWatcher name on the private bus and notes each service name that
// registers. The handler runs on the service thread while tests read the list from theirs, hence
// the mutex. The same connection also carries the tests' calls to the item, as a desktop would
// make them.
class FakeWatcher {
public:
    explicit FakeWatcher(const std::string& address) {
        // Returns only after open() is done, so the name request has been answered before a test
        // creates its tray icon.
        service_.start([&] { open(address); });
    }
    // The thread is stopped first, so no handler can run on this object while the connection and
    // the list go away.
    ~FakeWatcher() {
        service_.stop();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    std::vector<std::string> registered() {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    GDBusConnection* connection() const { return connection_; }

    // A call to the registered item; the reply, or null.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        // The call goes to the first service that registered; at(0) throws if there is none. The
        // copied list is a temporary that lives until the full expression ends, so its c_str()
        // stays valid for the blocking call. Errors are dropped, so null covers a timeout after 5
        // seconds as well as an error reply. The caller owns the reply.
        return g_dbus_connection_call_sync(connection_, registered().at(0).c_str(), path, interface, method, args,
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

private:
    void open(const std::string& address) {
        connection_ = connect(address);
        static const char* xml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
            </interface></node>)xml";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        // The handler is a captureless lambda, so it reaches its object through the user data
        // pointer, which is the `this` given at registration.
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
                const gchar* service = nullptr;
                // "&s" borrows the string from the parameters without copying; emplace_back makes
                // the copy that outlives the message.
                g_variant_get(params, "(&s)", &service);
                auto* self = static_cast<FakeWatcher*>(data);
                std::lock_guard lock(self->mutex_);
                self->registered_.emplace_back(service);
                // The name is recorded before the reply goes out, so a client that has its answer
                // can count on registered() showing it.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        // The object is exported before the name is requested. In the other order a client could
        // see the name owned and call a path that does not exist yet.
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        // The registration keeps its own reference to the interface description, so the parsed
        // node can go now.
        g_dbus_node_info_unref(node);
        GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

    ServiceThread service_;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> registered_;
};

// Runs the tray against a bus of its own and collects the events it reports. The bus address, the
// event handler and the icon are process-wide state, so TearDown takes back what SetUp and the
// test put in place.
class TrayItem : public ::testing::Test {
protected:
    void SetUp() override {
        prepare_message_queue();
        // A fatal failure here leaves SetUp before the environment is changed, and gtest then
        // skips the test body, so the test never runs against the user's real session bus.
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        std::ofstream(icons.path() / "tray.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" fill="#000"/></svg>)";
        // The handler captures the fixture, so TearDown must uninstall it before the fixture is
        // destroyed.
        install_tray_event_handler([this](const TrayEventInfo& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
        });
    }
    // Also runs after a failed assertion, so the icon is removed here even when a test stopped
    // before its own remove_tray_icon().
    void TearDown() override {
        remove_tray_icon();
        install_tray_event_handler(nullptr);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The icon is the plain black square written in SetUp: black is the colour where the
    // dark-panel inversion shows most clearly. The last field is the mini-app content, absent
    // here.
    TrayActivator activator(std::string label) {
        return {"toggleSurface", "files", std::move(label), icons.path() / "tray.svg", std::nullopt};
    }
    // The main thread pumps its queue until the handler has seen `n` events.
    bool wait_events(std::size_t n) {
        // Sleeping would not do: the events are delivered through this thread's queue, so it has
        // to be pumped while waiting. More than `n` events also end the wait; the tests then
        // compare the full list, which shows up any extra one. False means the limit ran out.
        return ws::pump_until([&] {
            std::lock_guard lock(mutex);
            return events.size() >= n;
        }, ostrel::testing::kWaitLimit);
    }

    // Declared first and so destroyed last: the daemon outlives the other members.
    PrivateBus bus;
    ostrel::testing::TempDir icons;
    std::mutex mutex;
    std::vector<TrayEventInfo> events;
};

TEST_F(TrayItem, AppearsOnTheWatcherWithItsTooltipAndReportsClicks) {
    // In tray mode an empty menu still offers "Quit".
    set_hide_dock_icon(true);
    // The watcher has to be on the bus before the icon is created; FailuresSayWhy shows that
    // creation fails without one.
    FakeWatcher watcher(bus.address());
    ASSERT_TRUE(create_tray_icon(activator("Files"), {"app.ostrel.desktop", "Ostrel"}, std::nullopt, std::nullopt));
    EXPECT_TRUE(tray_icon_present());
    ASSERT_EQ(watcher.registered().size(), 1u);
    EXPECT_TRUE(watcher.registered()[0].starts_with("org.kde.StatusNotifierItem-"));

    // Reads one property of the item through the standard Properties interface. The result is
    // owned by the caller; a failed call records a test failure and gives null.
    auto property = [&](const char* name) {
        GVariant* reply = watcher.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        EXPECT_NE(reply, nullptr) << name;
        GVariant* value = nullptr;
        if (reply) {
            // Get wraps its result in a variant. "(v)" unwraps it and hands back a reference of
            // its own, so the value survives the release of the reply.
            g_variant_get(reply, "(v)", &value);
            g_variant_unref(reply);
        }
        return value;
    };
    GVariant* tooltip = property("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* title = nullptr;
    // The struct holds icon name, pixmaps, title and text; null pointers skip the parts not
    // needed. The title is borrowed from `tooltip`, which is why it is compared before the unref.
    g_variant_get(tooltip, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "Files");
    g_variant_unref(tooltip);
    GVariant* id = property("Id");
    EXPECT_STREQ(g_variant_get_string(id, nullptr), "app.ostrel.desktop");
    g_variant_unref(id);
    // No desktop portal on this bus: the panel counts as dark and the black icon shows white.
    GVariant* pixmaps = property("IconPixmap");
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // "@ay" returns the byte array as a variant with its own reference, so it needs its own unref
    // below.
    g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    gsize n = 0;
    // The pointer leads into memory of `bytes`, so the pixels must be checked before that variant
    // is released. With an element size of 1, `n` counts bytes: 32 * 32 * 4 = 4096.
    const auto* px = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    ASSERT_EQ(n, 32u * 32u * 4u);
    // Opaque white has the same value in all four bytes, so this check does not depend on the
    // channel order.
    EXPECT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(pixmaps);

    // Activation and the menu reach the host's handler on the main thread.
    EXPECT_TRUE(watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 5)));
    EXPECT_TRUE(watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 5, 5)));
    // A desktop that opens the menu itself asks the root first: that is a right click too; a submenu is not.
    EXPECT_TRUE(watcher.call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0)));
    EXPECT_TRUE(watcher.call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 3)));
    // Root 0, depth -1 and an empty list of names ask for the whole menu with its properties.
    GVariant* layout = watcher.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(layout, nullptr);
    EXPECT_NE(std::string(g_variant_print(layout, FALSE)).find("'label': <'Quit'>"), std::string::npos);
    g_variant_unref(layout);
    EXPECT_TRUE(watcher.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", std::int32_t(kTrayQuitItem), "clicked", g_variant_new_int32(0), 0u)));
    // Four events from five calls: Activate, ContextMenu, AboutToShow for root 0 and the menu
    // click. AboutToShow for 3 adds none. The comparison below also fixes their order.
    ASSERT_TRUE(wait_events(4));
    EXPECT_EQ(events, (std::vector<TrayEventInfo>{{TrayEvent::Activate, 0},
                                                  {TrayEvent::ContextMenu, 0},
                                                  {TrayEvent::ContextMenu, 0},
                                                  {TrayEvent::MenuItem, kTrayQuitItem}}));

    // TearDown calls this again, so it has to accept being called when no icon is present.
    remove_tray_icon();
    EXPECT_FALSE(tray_icon_present());
    // Tray mode is process-wide; left on, it would change the menus and windows of later tests.
    set_hide_dock_icon(false);
}

TEST_F(TrayItem, FailuresSayWhy) {
    // Nobody to register with.
    auto r = create_tray_icon(activator("Files"), {"id", "Ostrel"}, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no StatusNotifierWatcher on the session bus");
    EXPECT_FALSE(tray_icon_present());
    // No icon at all: the activator's is missing and the app has none.
    TrayActivator no_icon = activator("Files");
    // There is still no watcher on the bus, yet the error is about the icon: the icon is checked
    // before the watcher is looked for.
    no_icon.icon = icons.path() / "missing.png";
    EXPECT_EQ(create_tray_icon(no_icon, {"id", "Ostrel"}, std::nullopt, std::nullopt).error(), "no usable tray icon handle");
    // No session bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (icons.path() / "no-bus").string()).c_str(), 1);
    // The address names a socket that does not exist in the temporary directory. Just unsetting
    // the variable would not be enough, since GIO then looks for a session bus in other places.
    // Only the prefix of the error is compared, as the rest is the library's own text.
    r = create_tray_icon(activator("Files"), {"id", "Ostrel"}, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("no session bus: ")) << r.error();
    // The tray asked for and missing is told at one close, not at every one.
    EXPECT_TRUE(take_tray_absence_notice());
    EXPECT_FALSE(take_tray_absence_notice());
    EXPECT_EQ(tray_absence_texts(false).title, "No system tray");
    EXPECT_EQ(tray_absence_texts(true).title, "\u6ca1\u6709\u7cfb\u7edf\u6258\u76d8");
}

// The desktop's notification service: records each Notify and can report a click.
class FakeNotifications {
public:
    // Like FakeWatcher, returns only after its setup ran on the service thread, so create it
    // before a notice is shown.
    explicit FakeNotifications(const std::string& address) {
        service_.start([&] { open(address); });
    }
    // The same order as in ~FakeWatcher: no handler may be running when the members go.
    ~FakeNotifications() {
        service_.stop();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    // "app|replaces|summary|body|actions" per call.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Sends ActionInvoked with the "default" action. `id` has to be one that Notify returned,
    // which here is 7. The flush makes sure the signal has been written out before the test starts
    // to wait for its effect.
    void click(std::uint32_t id) {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    void open(const std::string& address) {
        connection_ = connect(address);
        static const char* xml = R"xml(<node><interface name="org.freedesktop.Notifications">
            <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
             <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
             <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
             <arg type="u" direction="out"/></method>
            </interface></node>)xml";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
                const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
                guint32 replaces = 0;
                gchar** actions = nullptr;
                // "&s" borrows the strings, while "^as" allocates a null-terminated array that
                // g_strfreev must free. The two nulls skip the hints and the timeout.
                g_variant_get(params, "(&su&s&s&s^as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                              nullptr, nullptr);
                std::string joined;
                // Actions come as one flat list of id and label in turn, so one action with id
                // "default" and label "Update ready" is recorded as "default,Update ready".
                for (gchar** a = actions; a && *a; ++a) joined += std::string(joined.empty() ? "" : ",") + *a;
                g_strfreev(actions);
                auto* self = static_cast<FakeNotifications*>(data);
                std::lock_guard lock(self->mutex_);
                self->calls_.push_back(fmt::format("{}|{}|{}|{}|{}", app, replaces, summary, body, joined));
                // Each Notify is answered with id 7, so a later notice that replaces an earlier
                // one can be recognised by a 7 in its `replaces` field.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

    ServiceThread service_;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The whole menu as GVariant text, for searching by substring. A failed call gives "no layout",
// which no search for an entry matches and which then appears in the failure message.
std::string menu_text(FakeWatcher& watcher) {
    GVariant* layout = watcher.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!layout) return "no layout";
    gchar* printed = g_variant_print(layout, FALSE);
    std::string text = printed;
    g_free(printed);
    g_variant_unref(layout);
    return text;
}

// Runs first of the tests that mark an update pending (the mark is never cleared).
TEST_F(TrayItem, MenuItemsIdsAndTheUpdateNoticeThroughTheDesktop) {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    FakeWatcher watcher(bus.address());
    FakeNotifications notifications(bus.address());
    set_hide_dock_icon(false);
    EXPECT_FALSE(show_tray_update_notice(false));  // not in tray mode: the update service shows its own
    // A notice refused outside tray mode must not leave the pending mark behind.
    EXPECT_FALSE(tray_update_pending());
    set_hide_dock_icon(true);

    ASSERT_TRUE(create_tray_icon(activator("Files"), {"app.ostrel.desktop", "Ostrel"}, std::nullopt, std::nullopt));
    // The menu is set after the icon was created, so this also covers a change to an icon already
    // on show.
    set_tray_menu_from_json(R"([{"label":"A"},{"separator":true},{"label":"B","enabled":false,"checked":true}])");
    // Ids are positions counted from 1 and a separator takes one too, so "B" is 3. An entry
    // carries only what differs from the defaults: "A" has just its label, while "B" also has
    // `enabled` and the two toggle properties.
    const auto menu = menu_text(watcher);
    EXPECT_NE(menu.find("(1, {'label': <'A'>}, @av [])"), std::string::npos) << menu;
    EXPECT_NE(menu.find("(2, {'type': <'separator'>}, @av [])"), std::string::npos) << menu;
    EXPECT_NE(menu.find("(3, {'label': <'B'>, 'enabled': <false>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])"),
              std::string::npos) << menu;
    // Tray mode is on, but "Quit" is added only to an empty menu; this one has entries of its own.
    EXPECT_EQ(menu.find("Quit"), std::string::npos);
    EXPECT_TRUE(watcher.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u)));
    ASSERT_TRUE(wait_events(1));

    EXPECT_TRUE(show_tray_update_notice(false));
    EXPECT_TRUE(tray_update_pending());
    ASSERT_TRUE(ws::pump_until([&] { return notifications.calls().size() == 1; }, ostrel::testing::kWaitLimit));
    // The recorded 0 means this notice replaces none; the action at the end is what makes a click
    // on it come back.
    EXPECT_EQ(notifications.calls()[0], "Ostrel|0|Update ready|Restart from the tray menu to install.|default,Update ready");
    GVariant* tip = watcher.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    ASSERT_NE(tip, nullptr);
    GVariant* value = nullptr;
    g_variant_get(tip, "(v)", &value);
    const gchar* title = nullptr;
    g_variant_get(value, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "Files \u2014 update ready");
    g_variant_unref(value);
    g_variant_unref(tip);
    const auto updated = menu_text(watcher);
    // The update entry and its separator stand before the script's entries and have ids far from
    // the positions 1 to 3, so those keep their ids.
    EXPECT_NE(updated.find("(28674, {'label': <'Restart to update'>}, @av [])>, <(28675, {'type': <'separator'>}, @av [])>"),
              std::string::npos) << updated;

    // A second notice replaces the first and the tooltip gains the suffix once.
    EXPECT_TRUE(show_tray_update_notice(true));
    ASSERT_TRUE(ws::pump_until([&] { return notifications.calls().size() == 2; }, ostrel::testing::kWaitLimit));
    // The 7 is the id the first Notify returned, so the tray has kept it. "Update available" is
    // the store wording, chosen by the argument true.
    EXPECT_TRUE(notifications.calls()[1].starts_with("Ostrel|7|Update available|")) << notifications.calls()[1];
    notifications.click(7);
    ASSERT_TRUE(wait_events(2));
    // The first event is the click on "B", the second the click on the notification.
    EXPECT_EQ(events, (std::vector<TrayEventInfo>{{TrayEvent::MenuItem, 3}, {TrayEvent::BalloonClick, 0}}));
    set_tray_menu_from_json("[]");
    set_hide_dock_icon(false);
    ::unsetenv("LC_ALL");
}

TEST(TrayMenu, EntriesIdsAndTheQuitAndUpdateEntries) {
    // The fields are label, separator, enabled, checked. After the items, tray_menu_entries takes
    // tray mode, update pending, store and Chinese.
    const std::vector<TrayMenuItem> three{{"A", false, true, false}, {"", true, false, false}, {"B", false, false, true}};
    // A pending update alone does not create a menu: outside tray mode with no items the result
    // stays empty.
    EXPECT_TRUE(tray_menu_entries({}, false, true, false, false).empty());  // no menu at all
    EXPECT_EQ(tray_menu_entries({}, true, false, false, false),
              (std::vector<TrayMenuEntry>{{kTrayQuitItem, "Quit", false, true, false}}));
    EXPECT_EQ(tray_menu_entries({}, true, true, false, false),
              (std::vector<TrayMenuEntry>{{kTrayUpdateItem, "Restart to update", false, true, false},
                                          {kTrayUpdateSeparator, "", true, false, false},
                                          {kTrayQuitItem, "Quit", false, true, false}}));
    EXPECT_EQ(tray_menu_entries(three, false, false, false, false),
              (std::vector<TrayMenuEntry>{{1, "A", false, true, false}, {2, "", true, false, false}, {3, "B", false, false, true}}));
    struct Label {
        bool store, chinese;
        const char* label;
    };
    // Index 0 is the update entry, since it goes before the items. The store and Chinese flags
    // together choose its label.
    for (const Label l : {Label{false, false, "Restart to update"}, Label{false, true, "\u7acb\u5373\u91cd\u542f\u5e76\u66f4\u65b0"},
                          Label{true, false, "Open store to update"}, Label{true, true, "\u6253\u5f00\u5546\u5e97\u66f4\u65b0"}})
        EXPECT_EQ(tray_menu_entries(three, false, true, l.store, l.chinese)[0].label, l.label);
}

TEST(TrayMenu, JsonItemsAndWhatClearsTheMenu) {
    set_tray_menu_from_json(R"([{"label":"A","extra":1},{"separator":true,"label":"x"},{"label":"B","enabled":false,"checked":true},
                               3,{"label":5,"enabled":"no","separator":false}])");
    // Five elements in, five items out: the number 3 becomes an empty enabled item instead of
    // being dropped, so the ids after it do not shift. Values of the wrong type, such as label 5
    // or enabled "no", fall back to the defaults, and a separator loses its label.
    EXPECT_EQ(tray_menu_items(), (std::vector<TrayMenuItem>{{"A", false, true, false},
                                                            {"", true, false, false},
                                                            {"B", false, false, true},
                                                            {"", false, true, false},
                                                            {"", false, true, false}}));
    // In turn an object instead of an array, cut-off JSON, text after the array, and no text. None
    // of them keeps the old menu.
    for (const char* cleared : {R"({"label":"A"})", "[{", R"([{"label":"A"}] x)", ""}) {
        // Fills the menu first, so that an empty result can only come from the second call.
        set_tray_menu_from_json(R"([{"label":"A"}])");
        set_tray_menu_from_json(cleared);
        EXPECT_TRUE(tray_menu_items().empty()) << cleared;
    }
}

TEST(TrayUpdateNotice, LocaleAndTexts) {
    // Only the first two letters count, in upper or lower case. "z" and the empty string are
    // shorter than that and must give false.
    for (const char* zh : {"zh-CN", "ZH-tw", "zh", "Zh-Hant-HK"}) EXPECT_TRUE(user_locale_is_chinese(zh)) << zh;
    for (const char* other : {"en-US", "", "z", "ja-JP"}) EXPECT_FALSE(user_locale_is_chinese(other)) << other;
    EXPECT_EQ(tray_update_texts(false, false),
              (TrayUpdateTexts{"Update ready", "Restart from the tray menu to install.", " \u2014 update ready"}));
    EXPECT_EQ(tray_update_texts(true, false).title, "Update available");
    EXPECT_EQ(tray_update_texts(false, true).tooltip_suffix, " \u2014 \u66f4\u65b0\u5df2\u5c31\u7eea");
    EXPECT_EQ(tray_update_texts(true, true).text,
              "\u4ece\u6258\u76d8\u83dc\u5355\u6253\u5f00\u5546\u5e97\u4ee5\u66f4\u65b0\u3002");
    // A tooltip of 127 units leaves no room for the suffix.
    EXPECT_EQ(cut_to_utf16_units(std::string(127, 'a') + tray_update_texts(false, false).tooltip_suffix, 127),
              std::string(127, 'a'));
}

TEST(TrayActivation, ClicksGoToTheMiniAppWhileItListensElseTheActivatorMustResolve) {
    log::testing::LogCapture logs;
    ASSERT_TRUE(install_as_shell_services(std::make_shared<HostShellServices>()));
    TrayActivator activator{"toggleSurface", "nowhere", "Files", std::nullopt, OvAppSurfaceContent{"app.files", {}, {}}};
    // No surface is called "nowhere", so the activator cannot resolve: the result is false and one
    // warning is logged.
    EXPECT_FALSE(run_tray_activation(activator));
    EXPECT_EQ(logs.count_containing("Windows tray activator could not handle toggleSurface for surface nowhere"), 1u);

    set_tray_click_to_app(true);
    // The same activator now succeeds, because a click sent to the mini-app counts as handled even
    // if that app is not running.
    EXPECT_TRUE(run_tray_activation(activator));
    set_tray_click_to_app(false);
    // The event went to the activator's mini-app (which does not run here).
    EXPECT_EQ(logs.count_containing("publish_app_event: unknown appid app.files"), 1u);
    // Still one warning, the one from the first activation: the second never tried the surface.
    EXPECT_EQ(logs.count_containing("could not handle"), 1u);
    // The services are process-wide, so the ones for tests go back in.
    shell::runtime::testing::install_not_there_shell_services();
}

TEST(TrayScriptHooks, TheScriptsMenuAndClickWishReachTheTray) {
    install_tray_script_hooks();
    EXPECT_TRUE(platform::invoke_tray_menu_handler(R"([{"label":"Open"},{"separator":true}])"));
    EXPECT_EQ(tray_menu_items(), (std::vector<TrayMenuItem>{{"Open", false, true, false}, {"", true, false, false}}));
    platform::invoke_tray_hook(true);
    EXPECT_TRUE(tray_click_to_app());
    platform::invoke_tray_hook(false);
    EXPECT_FALSE(tray_click_to_app());
    // An object is not a menu, so it clears the items, yet the call still returns true: the result
    // does not tell whether the JSON was usable.
    EXPECT_TRUE(platform::invoke_tray_menu_handler("{}"));
    EXPECT_TRUE(tray_menu_items().empty());
    // The hooks are global to the process; null takes them out again.
    platform::install_tray_menu_handler(nullptr);
    platform::install_tray_hook(nullptr);
}

// A node showing native content, or a mini-app (a page of it when `page`).
ovapp::SurfaceNode tray_graph_node(std::string id, ovapp::SurfaceNodeRole role, bool native, bool page = false) {
    ovapp::SurfaceNode node;
    node.id = std::move(id);
    node.role = role;
    if (native) node.content = ovapp::SurfaceContent::declared(node.id);
    else node.content = ovapp::SurfaceContent::ovapp("app.tray", page ? std::optional<std::string>("pages/p") : std::nullopt);
    return node;
}

TEST(TrayHideSurface, HidingHandsTheAsideAndTheFocusOn) {
    using Role = ovapp::SurfaceNodeRole;
    ovapp::SurfaceGraph base;
    base.nodes = {tray_graph_node("main", Role::Main, false), tray_graph_node("files", Role::Aside, true),
                  tray_graph_node("web", Role::Aside, false, true), tray_graph_node("term", Role::Aside, true),
                  tray_graph_node("pop", Role::Float, false, true)};
    base.current_main = "main";
    base.aside_recency = {"files", "web", "term"};

    struct Case {
        const char* hide;
        std::optional<std::string> focused;  // before
        bool found;
        std::optional<std::string> focused_after;
    };
    // Hiding the focused "term" passes the focus to "files", although "web" is in the recency list
    // too. Hiding "files" while "main" has the focus moves nothing. A float gives the focus back
    // to the main surface. The main surface cannot be hidden, and an unknown id changes nothing.
    const Case cases[] = {
        // The most recent other shown native aside takes over; "web" is another layer.
        {"term", "term", true, "files"},
        {"files", "main", true, "main"},
        {"pop", "pop", true, "main"},
        {"main", "main", false, "main"},
        {"nowhere", "term", false, "term"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, since hiding changes the graph.
        auto graph = base;
        graph.focused = c.focused;
        EXPECT_EQ(surface::hide_surface(graph, c.hide), c.found) << c.hide;
        EXPECT_EQ(graph.focused, c.focused_after) << c.hide;
        const auto* node = ovapp::find_surface_node(graph, c.hide);
        if (node) {
            // `found` also serves as the expected hidden state: "main" is in the graph but
            // refused, so it must still be visible. "nowhere" has no node and skips this check.
            EXPECT_EQ(node->hidden, c.found) << c.hide;
        }
    }
    // The only native aside: the focus goes back to the current main.
    auto alone = base;
    // Removes "files", the node at index 1, but leaves its id in aside_recency. An id there
    // without a node must therefore be passed over, and "web" still does not take the focus.
    alone.nodes.erase(alone.nodes.begin() + 1);
    alone.focused = "term";
    ASSERT_TRUE(surface::hide_surface(alone, "term"));
    EXPECT_EQ(alone.focused, std::optional<std::string>("main"));
}

class TrayHomePanel : public ovapp::test::RunningAppFixture {};

TEST_F(TrayHomePanel, AClosedPanelIsHiddenPublishedAndItsListenersTold) {
    // Static because the notifier below stays installed after this test ends; it must not refer to
    // locals of the test.
    static std::mutex told_mutex;
    static std::vector<std::pair<std::string, std::int32_t>> told;
    // The bootstrap's notifier is set once per process; this binary's is this recorder.
    (void)host::install_surface_listener_notifier([](std::string_view id, std::int32_t code) {
        std::lock_guard lock(told_mutex);
        told.emplace_back(std::string(id), code);
    });
    const auto app = start_app("app.home");
    ASSERT_TRUE(app);
    const auto state = ovapp::primary_surface_state(*app);
    std::uint64_t revision = 0;
    {
        // The graph is shared with the running app, so the test edits it under its mutex. The
        // scope ends before the calls below that work on the same graph.
        std::lock_guard lock(state->graph_mutex);
        state->graph.nodes.push_back(tray_graph_node("term", ovapp::SurfaceNodeRole::Aside, true));
        state->graph.focused = "term";
        revision = state->graph.presentation_revision;
    }
    // A blank id, an unknown surface and another app's id are each refused, and a refusal must not
    // reach the listeners.
    EXPECT_FALSE(hide_closed_home_panel("app.home", "   "));
    EXPECT_FALSE(hide_closed_home_panel("app.home", "nowhere"));
    EXPECT_FALSE(hide_closed_home_panel("app.other", "term"));
    {
        std::lock_guard lock(told_mutex);
        EXPECT_TRUE(told.empty());
    }
    // The id is trimmed before the lookup: " term\n" finds "term", and the listeners get the
    // trimmed form.
    ASSERT_TRUE(hide_closed_home_panel("app.home", " term\n"));
    {
        std::lock_guard lock(state->graph_mutex);
        EXPECT_TRUE(ovapp::find_surface_node(state->graph, "term")->hidden);
        // Only checks that the hidden panel lost the focus, not which surface received it.
        EXPECT_NE(state->graph.focused, std::optional<std::string>("term"));
        EXPECT_GT(state->graph.presentation_revision, revision) << "the surfaces were published";
    }
    std::lock_guard lock(told_mutex);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::int32_t>>{{"term", 0}}));
}

TEST(TrayFloat, TheMenuOpeningHidesTheFloat) {
    using namespace std::chrono_literals;
    EXPECT_FALSE(hide_tray_float_window()) << "no float yet";
    // Tray mode is needed only while the window is created; that is when the window becomes the
    // float. Switching it off afterwards does not undo this.
    set_hide_dock_icon(true);
    auto window = create_host_window("app.trayfloat:pages/index#1");
    set_hide_dock_icon(false);
    ASSERT_TRUE(window) << window.error();
    ASSERT_EQ(tray_popup_window(), *window) << "the first host window of tray mode is the float";
    std::atomic<bool> shown = false;
    // The window belongs to a thread of its own, so showing it is posted there. The flag tells
    // this thread when that task has run.
    ASSERT_TRUE(post_window_task(*window, [&] {
        ws::show_window(to_hwnd(*window), ws::SW_SHOW);
        shown = true;
    }));
    (void)ostrel::testing::eventually([&] { return shown.load(); });
    ASSERT_TRUE(ws::is_window_visible(to_hwnd(*window)));
    // From the tray's thread: the hide goes to the float's own thread.
    handle_tray_event({TrayEvent::ContextMenu, 0});
    (void)ostrel::testing::eventually([&] { return !ws::is_window_visible(to_hwnd(*window)); });
    // The wait above drops its result, so this line is the one that decides.
    EXPECT_FALSE(ws::is_window_visible(to_hwnd(*window)));
    EXPECT_TRUE(ws::is_window(to_hwnd(*window))) << "hidden, not destroyed";
    destroy_host_window(*window);
    (void)ostrel::testing::eventually([&] { return !tray_popup_window(); });
    // With the float destroyed its handle is cleared, and hiding reports false again, as it did
    // before the window existed.
    EXPECT_FALSE(hide_tray_float_window());
}

TEST(TrayTooltip, CutAtACodePointWithin127Units) {
    EXPECT_EQ(cut_to_utf16_units(std::string(300, 'a'), 127), std::string(127, 'a'));
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // 126 + 2 = 128 units is one too many, so the whole emoji goes instead of leaving half a
    // surrogate pair. With 125 letters the sum is exactly 127 and it stays.
    EXPECT_EQ(cut_to_utf16_units(std::string(126, 'a') + emoji, 127), std::string(126, 'a'));
    EXPECT_EQ(cut_to_utf16_units(std::string(125, 'a') + emoji, 127), std::string(125, 'a') + emoji);
    EXPECT_EQ(cut_to_utf16_units("\xE4\xBD\xA0\xE5\xA5\xBD", 1), "\xE4\xBD\xA0");  // one unit each
    // The byte FF cannot occur in UTF-8 and becomes U+FFFD, which takes one unit.
    EXPECT_EQ(cut_to_utf16_units("a\xFF", 127), "a\xEF\xBF\xBD");  // invalid bytes replaced, never passed on
}

TEST(TrayIconPixels, DarkIconsAreInvertedForADarkPanel) {
    // All three colour channels are equal, so the mean brightness is `v` however the channels are
    // weighted.
    auto grey = [](std::uint8_t v, std::uint8_t a) { return Rgba{v, v, v, a}; };
    struct Case {
        std::vector<Rgba> in;
        std::vector<Rgba> out;
    };
    // A mean of 140 or less is inverted, each channel to 255 minus its value: 140 gives 115 and
    // 250 gives 5. Alpha stays as it was. In the mixed case only the first pixel counts, so the
    // mean is 0 and the pixel with alpha 20 is inverted as well.
    const Case cases[] = {
        {{grey(0, 255)}, {grey(255, 255)}},                      // black shows white
        {{grey(141, 255)}, {grey(141, 255)}},                    // mean 141: kept
        {{grey(140, 255)}, {grey(115, 255)}},                    // mean 140: inverted
        // alpha below 16 untouched; 16 to 31 inverted but not counted (the mean stays 0)
        {{grey(0, 255), grey(250, 15), grey(250, 20)}, {grey(255, 255), grey(250, 15), grey(5, 20)}},
        {{grey(250, 20)}, {grey(250, 20)}},  // nothing counts: nothing changes
    };
    for (const auto& c : cases) {
        auto px = c.in;
        invert_for_dark_panel(px);
        EXPECT_EQ(px, c.out);
    }
}

TEST(TrayIconPixels, LightPanelsKeepTheIcon) {
    ostrel::testing::TempDir dir;
    std::ofstream(dir.path() / "i.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#000"/></svg>)";
    // The second argument says whether the panel is light. The 64 pixel source comes out 32 wide,
    // so the file is scaled to the tray's size.
    auto light = tray_icon_from_file(dir.path() / "i.svg", true);
    auto dark = tray_icon_from_file(dir.path() / "i.svg", false);
    ASSERT_TRUE(light && dark);
    EXPECT_EQ(light->width, 32);
    // The middle of the square is clear of any blending at the edges. Pixels read as alpha, red,
    // green, blue from the top byte: inversion turns FF000000 into FFFFFFFF and leaves the alpha
    // at FF.
    EXPECT_EQ(light->at(16, 16), 0xFF000000u);
    EXPECT_EQ(dark->at(16, 16), 0xFFFFFFFFu);
    // A missing file gives an empty result, not a blank icon.
    EXPECT_FALSE(tray_icon_from_file(dir.path() / "none.png", true));
}

}  // namespace
}  // namespace orvane::windows
